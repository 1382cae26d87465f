// The import of one file into the local media library: a new item folder
// named by a fresh media id, the original copied into it, and what the web
// service stores about the item (photo size and camera data, or the video's
// probed properties).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "imaging/exif.hpp"

namespace vantel::imaging {

struct ImportResult {
  std::string uuid;
  std::string original_filename;
  std::string format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t file_size_bytes = 0;
  ExifData exif;
  std::string media_type;  // "photo" or "video"
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::vector<std::uint32_t>> video_renditions;
  std::optional<std::string> video_codec;

  core::Json to_json() const;
};

struct FailedImport {
  std::string path;
  std::string error;

  core::Json to_json() const;
};

// Blocking. On failure after the item folder was made, the folder is
// removed and the error reads "{name}: {reason}".
core::Result<ImportResult> prepare_image(const std::filesystem::path& source,
                                         const std::filesystem::path& root);

// The last component of `source` (trailing separators and "." skipped);
// none for an empty path, the root or a path ending in "..".
std::optional<std::string> last_component(const std::filesystem::path& source);
// The lower-cased text after the last dot, when that dot is not the first character.
std::string extension_of(const std::string& name);

}  // namespace vantel::imaging
