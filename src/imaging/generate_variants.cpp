// generate_variants: (re)writes the variants of the given items in parallel,
// announces each finished item and answers the ids that failed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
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
#include "imaging/watermark.hpp"

namespace vantel::imaging {

core::Answer generate_variants(core::Call& call) {
  VT_TRY(auto uuids, call.args.get<std::vector<std::string>>("uuids"));
  VT_TRY(auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(auto settings, call.args.get_optional<WatermarkConfig>("watermark"));
  VT_CHECK(core::check_media_ids(uuids));
  VT_TRY(auto root, core::check_dest_dir(dest_dir));

  core::lib_log().info("[generate_variants] Starting: {} images", uuids.size());
  const auto start = std::chrono::steady_clock::now();
  const std::optional<ResolvedWatermark> watermark = resolve_watermark(settings);
  const ResolvedWatermark* shared = watermark ? &*watermark : nullptr;

  // Each item once: two workers on one folder would share temporary names.
  std::vector<std::string> items;
  std::unordered_set<std::string> seen;
  for (const auto& id : uuids)
    if (seen.insert(id).second) items.push_back(id);

  // Every item's parts (a JPEG's two decodes are two), the largest first so
  // that the last to start are the small ones; each is taken by the next
  // free worker. The answer keeps the order of the ids.
  std::vector<std::unique_ptr<ItemVariants>> jobs(items.size());
  std::vector<std::uint8_t> failed(items.size(), 0);
  try {
    core::run_blocking([&] {
      core::parallel_for_index(items.size(), [&](std::size_t i) {
        jobs[i] = std::make_unique<ItemVariants>(items[i], root, shared);
      });
      struct Part {
        std::size_t item, part;
        std::uint64_t cost;
      };
      std::vector<Part> parts;
      for (std::size_t i = 0; i < jobs.size(); ++i)
        for (std::size_t p = 0; p < jobs[i]->parts(); ++p) parts.push_back({i, p, jobs[i]->cost(p)});
      std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.cost > b.cost; });
      core::parallel_for_index(parts.size(), [&](std::size_t k) {
        const Part& part = parts[k];
        ItemVariants& job = *jobs[part.item];
        if (!job.run(part.part)) return;
        const std::string& id = items[part.item];
        const core::Result<void> done = job.result();
        jobs[part.item].reset();
        if (done) {
          // A failure to send is ignored.
          try {
            core::emit("image-processed", core::Json{{"uuid", id}});
          } catch (...) {
          }
          return;
        }
        core::lib_log().error("[generate_variants] {} failed: {}", id, done.error_text());
        failed[part.item] = 1;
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
