// generate_variants: (re)writes the variants of the given items in parallel,
// announces each finished item and answers the ids that failed.
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/events.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "imaging/commands.hpp"
#include "imaging/decode_budget.hpp"
#include "imaging/variant_writer.hpp"
#include "imaging/vips_errors.hpp"
#include "imaging/watermark.hpp"

namespace vantel::imaging {

// A bad argument ends the command before any work starts. After that, a failing item never fails
// the command: its id goes into the answered array, which is empty when all items succeeded.
core::Answer generate_variants(core::Call& call) {
  VT_TRY(auto uuids, call.args.get<std::vector<std::string>>("uuids"));
  VT_TRY(auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(auto settings, call.args.get_optional<WatermarkConfig>("watermark"));
  VT_CHECK(core::check_media_ids(uuids));
  VT_TRY(auto root, core::check_dest_dir(dest_dir));

  core::lib_log().info("[generate_variants] Starting: {} images", uuids.size());
  const auto start = std::chrono::steady_clock::now();
  // Resolved once, ahead of the workers, which all read this one object through `shared`; the
  // pointer is null when there is no watermark. The object must stay alive until run_blocking
  // returns.
  const std::optional<ResolvedWatermark> watermark = resolve_watermark(settings);
  const ResolvedWatermark* shared = watermark ? &*watermark : nullptr;

  // Each item once: two workers on one folder would share temporary names.
  std::vector<std::string> items;
  // The first occurrence keeps its place: a, b, a becomes a, b. The starting message therefore
  // counts 3 images and the closing one 2.
  std::unordered_set<std::string> seen;
  for (const auto& id : uuids)
    if (seen.insert(id).second) items.push_back(id);

  // failed[i] is the outcome of items[i]; the loop that builds the answer relies on this pairing.
  std::vector<bool> failed;
  try {
    failed = core::run_blocking([&] {
      return core::parallel_map(items, [&](const std::string& id) -> bool {
        std::string error;
        // Exceptions are caught inside the worker's function, so one broken item becomes a `true`
        // and the others still run. The outer handlers see only failures of the parallel run
        // itself.
        try {
          auto done = with_own_vips_errors([&] { return imaging::generate_variants(id, root, shared); });
          if (done) {
            core::emit("image-processed", core::Json{{"uuid", id}});
            return false;
          }
          error = done.error_text();
        } catch (const std::exception& e) {
          error = e.what();
        } catch (...) {
          error = "unknown error";
        }
        core::lib_log().error("[generate_variants] {} failed: {}", id, error);
        return true;
      });
    });
  } catch (const std::exception& e) {
    return core::fail(std::string("variants task failed: ") + e.what());
  } catch (...) {
    return core::fail("variants task failed");
  }

  release_heap();
  core::Json answer = core::Json::array();
  for (std::size_t i = 0; i < items.size(); ++i)
    if (failed[i]) answer.push_back(items[i]);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  core::lib_log().info("[generate_variants] Done: {}/{} images in {:.2f}s ({} failed)", items.size() - answer.size(),
                       items.size(), seconds, answer.size());
  return answer;
}

}  // namespace vantel::imaging
