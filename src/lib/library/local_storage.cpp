// Space the library takes, and freeing it. Neither walk ever follows a
// symbolic link: a link is measured and removed as itself, so a link loop
// cannot hang the walk and a link to a folder elsewhere is never entered.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "lib/library/library_commands.hpp"
#include "video/names.hpp"

namespace vantel::lib {

namespace fs = std::filesystem;

namespace {

bool is_original_name(const std::string& name) {
  return (name.size() >= 9 && name.starts_with("original.")) || name == "original_jpg.jpg";
}

bool is_preview_name(const std::string& name) {
  return name == "web.jpg" || name == "preview.jpg" || video::parse_rendition_name(name).has_value();
}

// Size of the entry itself (a link's own size); nullopt when unreadable.
std::optional<std::uint64_t> own_size(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// What a directory entry adds to a tree's bytes: a regular file its size, a
// link to a regular file the link's own size, anything else nothing.
std::uint64_t file_bytes(const fs::directory_entry& e) {
  std::error_code ec;
  const auto st = e.symlink_status(ec);
  if (ec) return 0;
  if (fs::is_symlink(st)) {
    if (!fs::is_regular_file(fs::status(e.path(), ec)) || ec) return 0;
  } else if (!fs::is_regular_file(st)) {
    return 0;
  }
  return own_size(e.path()).value_or(0);
}

bool is_real_dir(const fs::directory_entry& e) {
  std::error_code ec;
  const auto st = e.symlink_status(ec);
  return !ec && fs::is_directory(st);
}

struct Freeing {
  std::uint64_t bytes = 0;
  std::size_t failures = 0;
  std::string first_error;

  void failed(int err) {
    if (failures++ == 0) first_error = std::strerror(err);
  }
};

// Removes one non-directory entry, counting its bytes only once it is gone.
void remove_entry(const fs::path& p, std::uint64_t bytes, Freeing& f) {
  if (::unlink(p.c_str()) == 0) {
    f.bytes += bytes;
  } else if (errno != ENOENT) {
    f.failed(errno);
  }
}

// Removes a real folder and its tree; answers true when the folder is gone.
bool remove_tree(const fs::path& dir, Freeing& f) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    f.failed(ec.value());
    return false;
  }
  bool emptied = true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      f.failed(ec.value());
      emptied = false;
      break;
    }
    if (is_real_dir(*it)) {
      emptied = remove_tree(it->path(), f) && emptied;
    } else {
      const auto before = f.failures;
      remove_entry(it->path(), file_bytes(*it), f);
      emptied = emptied && f.failures == before;
    }
  }
  if (!emptied) return false;
  if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) {
    f.failed(errno);
    return false;
  }
  return true;
}

bool level_removes(const std::string& level, const std::string& name) {
  if (level == "originals") return is_original_name(name);
  if (level == "originals+previews") return is_original_name(name) || is_preview_name(name);
  return false;
}

}  // namespace

std::uint64_t dir_size(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    total += is_real_dir(*it) ? dir_size(it->path()) : file_bytes(*it);
  }
  return total;
}

core::Answer get_local_storage_stats(core::Call& call) {
  VT_TRY(auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(auto root, core::check_dest_dir(dest_dir));

  std::uint64_t total = 0, originals = 0, previews = 0, thumbs = 0, items = 0;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return core::fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    if (!fs::is_directory(it->status(sec)) || sec) continue;  // a link to a folder counts
    ++items;
    if (!is_real_dir(*it)) continue;  // …but is not entered
    std::error_code iec;
    fs::directory_iterator inner(it->path(), iec);
    if (iec) continue;
    for (; inner != fs::directory_iterator(); inner.increment(iec)) {
      if (iec) break;
      const std::string name = core::path_text(inner->path().filename());
      const std::uint64_t size = own_size(inner->path()).value_or(0);
      if (is_original_name(name)) {
        originals += size;
      } else if (is_preview_name(name)) {
        previews += size;
      } else if (name == "thumb.jpg") {
        thumbs += size;
      }
      total += size;
    }
  }
  core::Json out = core::Json::object();
  out["totalBytes"] = total;
  out["originalsBytes"] = originals;
  out["previewsBytes"] = previews;
  out["thumbsBytes"] = thumbs;
  out["imageCount"] = items;
  return out;
}

core::Answer flush_local_storage(core::Call& call) {
  VT_TRY(auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(auto level, call.args.get<std::string>("level"));
  VT_TRY(auto uuids, call.args.get<std::vector<std::string>>("uuids"));
  VT_CHECK(core::check_media_ids(uuids));
  VT_TRY(auto root, core::check_dest_dir(dest_dir));

  Freeing f;
  for (const auto& id : uuids) {
    const fs::path folder = root / id;
    std::error_code ec;
    // A folder that is itself a link is not ours to empty.
    if (!fs::is_directory(fs::symlink_status(folder, ec)) || ec) continue;
    if (level == "all") {
      remove_tree(folder, f);
      continue;
    }
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = core::path_text(it->path().filename());
      if (!level_removes(level, name)) continue;
      const auto size = own_size(it->path());
      if (!size) continue;
      remove_entry(it->path(), *size, f);
    }
  }
  if (f.failures > 0)
    return core::fail("Espace local non libéré : " + std::to_string(f.failures) +
                      " fichier(s) n’ont pas pu être supprimés (" + f.first_error + ")");
  return core::Json(f.bytes);
}

}  // namespace vantel::lib
