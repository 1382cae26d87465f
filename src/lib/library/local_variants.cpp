/*
 * Reports, for each requested media id, which files its folder under the library root holds.
 * local_variants checks the ids and the root first, then scans each folder inside run_blocking and
 * gathers the results in one object keyed by id.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "lib/library/library_commands.hpp"
#include "video/names.hpp"

namespace vantel::lib {

namespace fs = std::filesystem;

namespace {

struct LocalVariants {
  bool thumb = false;
  bool preview = false;
  bool web = false;
  std::vector<std::uint32_t> videos;
  std::optional<std::string> video_original;

  core::Json to_json() const {
    core::Json j = core::Json::object();
    j["thumb"] = thumb;
    j["preview"] = preview;
    j["web"] = web;
    j["videos"] = videos;
    j["videoOriginal"] = video_original ? core::Json(*video_original) : core::Json(nullptr);
    return j;
  }
};

LocalVariants scan(const fs::path& folder) {
  LocalVariants lv;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened, such as one not yet downloaded, reports nothing present
  // instead of failing the whole call.
  if (ec) return lv;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = core::path_text(it->path().filename());
    if (name == "web.jpg") {
      lv.web = true;
    } else if (name == "thumb.jpg") {
      lv.thumb = true;
    } else if (name == "preview.jpg") {
      lv.preview = true;
    } else if (auto h = video::parse_rendition_name(name)) {
      lv.videos.push_back(*h);
    } else if (name.size() >= 9 && name.starts_with("original.") &&
               video::is_video_ext(std::string_view(name).substr(9))) {
      // The prefix is 9 characters long, so substr(9) is the extension without its dot. With
      // several matches, the last one visited wins.
      lv.video_original = name;
    }
  }
  // Directory order is unspecified, so sorting keeps the answer stable.
  std::sort(lv.videos.begin(), lv.videos.end());
  return lv;
}

}  // namespace

core::Answer local_variants(core::Call& call) {
  VT_TRY(auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(auto uuids, call.args.get<std::vector<std::string>>("uuids"));
  VT_CHECK(core::check_media_ids(uuids));
  VT_TRY(auto root, core::check_dest_dir(dest_dir));

  // The lambda borrows uuids and root from this frame, so it must finish before the function
  // returns.
  return core::run_blocking([&]() -> core::Answer {
    core::Json out = core::Json::object();
    for (const auto& id : uuids) {
      if (out.contains(id)) continue;
      out[id] = scan(root / id).to_json();
    }
    return out;
  });
}

}  // namespace vantel::lib
