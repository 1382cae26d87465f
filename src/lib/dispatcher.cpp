/*
 * Looks a command name up in a constant table and turns the outcome of its body, a thrown
 * exception included, into one reply. dispatch_command chooses the thread: an entry marked
 * on_caller_thread runs before the function returns, and the others go to core::spawn. Both paths
 * end in run_command, which answers first and only then starts the work the body detached.
 */
#include "lib/dispatcher.hpp"

#include <array>
#include <exception>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "imaging/commands.hpp"
#include "lib/library/library_commands.hpp"
#include "s3/commands.hpp"
#include "video/commands.hpp"

namespace vantel::lib {

namespace {

constexpr std::array<CommandEntry, 16> kCommands = {{
    {"get_cache_dir", &get_cache_dir, true},
    {"local_variants", &local_variants, false},
    {"flush_local_storage", &flush_local_storage, false},
    {"get_local_storage_stats", &get_local_storage_stats, false},
    {"start_s3_sync", &s3::start_s3_sync, false},
    {"repair_s3_sync", &s3::repair_s3_sync, false},
    {"backup_session", &s3::backup_session, false},
    {"analyze_backups", &s3::analyze_backups, false},
    {"validate_s3_sync", &s3::validate_s3_sync, false},
    {"check_s3_status", &s3::check_s3_status, false},
    {"download_from_s3", &s3::download_from_s3, false},
    {"delete_image_files", &s3::delete_image_files, false},
    {"prepare_images", &imaging::prepare_images, false},
    {"generate_variants", &imaging::generate_variants, false},
    {"encode_videos", &video::encode_videos, false},
    {"set_video_poster", &video::set_video_poster, false},
}};

const CommandEntry* find(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

}  // namespace

std::span<const CommandEntry> commands() { return kCommands; }

void run_command(const CommandEntry& entry, core::Json args, const core::Reply& reply,
                 bool bytes_payload) {
  core::Call call(core::Args(std::string(entry.name), std::move(args), bytes_payload));
  core::Answer answer = core::Json(nullptr);
  try {
    answer = entry.body(call);
  } catch (const std::exception& e) {
    answer = core::fail(e.what());
  } catch (...) {
    answer = core::fail("command " + std::string(entry.name) + " failed");
  }
  // This sits after the try block, so jobs a body detached before throwing are still collected and
  // start after the error reply.
  auto detached = call.take_detached();
  // Taken before the reply and released when the function returns, so it covers the gap between
  // answering and spawning the last job.
  core::BackgroundHold hold;
  reply(std::move(answer));
  for (auto& job : detached) core::spawn_background(std::move(job));
}

bool dispatch_command(std::string_view name, core::Json args, core::Reply reply, bool bytes_payload) {
  const CommandEntry* entry = find(name);
  if (entry == nullptr) return false;
  if (entry->on_caller_thread) {
    run_command(*entry, std::move(args), reply, bytes_payload);
    return true;
  }
  // The task may outlive this call, so it owns args and reply; entry can stay a plain pointer
  // because it points into the static table.
  core::spawn([entry, args = std::move(args), reply = std::move(reply), bytes_payload]() mutable {
    run_command(*entry, std::move(args), reply, bytes_payload);
  });
  return true;
}

}  // namespace vantel::lib
