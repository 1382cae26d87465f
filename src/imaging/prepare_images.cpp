// prepare_images: copies the given files into new item folders of the
// library, in parallel, answering the imported items and the failures in
// the order of the paths given.
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "core/events.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "imaging/commands.hpp"
#include "imaging/import.hpp"

namespace vantel::imaging {

namespace fs = std::filesystem;

namespace {

using Outcome = std::variant<ImportResult, FailedImport>;

// Turns what prepare_image returns or throws into a value, so one bad file becomes a FailedImport
// and the rest of the batch goes on.
Outcome import_one(const std::string& path, const fs::path& root) {
  core::Result<ImportResult> r = core::fail("");
  try {
    r = prepare_image(fs::path(path), root);
  } catch (const std::exception& e) {
    r = core::fail(e.what());
  } catch (...) {
    r = core::fail("unexpected failure");
  }
  if (r) {
    // Sent as soon as this file is done, so events can arrive in a different order from the final
    // answer. It must come before the move below, which empties the result.
    core::emit("image-prepared", r->to_json());
    return std::move(*r);
  }
  core::lib_log().error("[prepare_images] Failed to prepare {}: {}", path, r.error_text());
  return FailedImport{path, r.error_text()};
}

}  // namespace

// Bad arguments, a refused destination or a root that cannot be created fail the whole call. A
// file that cannot be imported is only listed under "failed".
core::Answer prepare_images(core::Call& call) {
  VT_TRY(auto file_paths, call.args.get<std::vector<std::string>>("filePaths"));
  VT_TRY(auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(auto root, core::check_dest_dir(dest_dir));

  core::lib_log().info("[prepare_images] Starting: {} files → {}", file_paths.size(), dest_dir);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return core::fail(ec.message());
  const auto start = std::chrono::steady_clock::now();

  core::Json prepared = core::Json::array();
  core::Json failed = core::Json::array();
  try {
    core::run_blocking([&] {
      auto outcomes =
          core::parallel_map(file_paths, [&](const std::string& p) { return import_one(p, root); });
      // Runs after the parallel part has returned, so the arrays need no lock. If b fails among a,
      // b and c, `prepared` holds a and c, and `failed` holds b.
      for (auto& o : outcomes) {
        if (auto* ok = std::get_if<ImportResult>(&o))
          prepared.push_back(ok->to_json());
        else
          failed.push_back(std::get<FailedImport>(o).to_json());
      }
    });
  } catch (const std::exception& e) {
    // Errors of single imports have already become outcomes, so an exception caught here ends the
    // whole call.
    return core::fail(std::string("import task failed: ") + e.what());
  }

  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The counts are taken before both arrays are moved into the answer.
  core::lib_log().info("[prepare_images] Done: {} ok, {} failed in {:.2f}s", prepared.size(), failed.size(),
                       secs);
  core::Json answer = core::Json::object();
  answer["prepared"] = std::move(prepared);
  answer["failed"] = std::move(failed);
  return answer;
}

}  // namespace vantel::imaging
