// Camera data from arbitrary bytes given as a JPEG, PNG, TIFF, WebP or
// HEIF file (the first byte picks the extension).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "imaging/exif.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const char* kExt[] = {".jpg", ".png", ".tif", ".webp", ".heic"};
  static const std::string dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("vantel-fuzz-exif-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  std::string path = dir + "/input" + kExt[data[0] % 5];
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  auto exif = vantel::imaging::extract_exif(path);
  (void)exif.to_json().dump(-1, ' ', false, vantel::core::Json::error_handler_t::replace);
  std::remove(path.c_str());
  return 0;
}
