// The path resolver: where the user's pictures, the application's cache and
// data folders and the shipped resources are.
#pragma once

#include <filesystem>

#include "core/result.hpp"

namespace vantel::core {

inline constexpr const char* kAppId = "com.vantel2.app";

// The Pictures folder from the XDG user dirs; fails when none is set.
Result<std::filesystem::path> pictures_dir();
// $XDG_CACHE_HOME/com.vantel2.app
Result<std::filesystem::path> app_cache_dir();
// $XDG_DATA_HOME/com.vantel2.app
Result<std::filesystem::path> app_data_dir();
// The running executable, resolved once at start.
std::filesystem::path executable_path();
// The folder beside the executable holding fonts/ and ffmpeg.
std::filesystem::path resource_dir();

// A path as UTF-8 text, invalid bytes replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);
std::string lossy_utf8(std::string_view bytes);

}  // namespace vantel::core
