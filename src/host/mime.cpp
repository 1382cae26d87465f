/*
 * Maps a path to a content type by its name alone, without opening the file. The last component is
 * cut out, its extension is lowered and looked up in a fixed table, and whatever finds no match
 * falls back to a generic binary type. The returned views point at static text, so they stay valid
 * after the call.
 */
#include "host/mime.hpp"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace vantel::host {

namespace {

// Extension (lower case) → content type. Text types carry their charset.
constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"bmp", "image/bmp"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"mkv", "video/x-matroska"},
    {"mp3", "audio/mpeg"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
}};

}  // namespace

std::string_view mime_type(std::string_view path) {
  const auto slash = path.find_last_of('/');
  // Folders are dropped first so that a dot in one is not taken for an extension: "/a.b/clip" has
  // none.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A leading dot marks a hidden file, so ".png" has no extension, while "x.tar.PNG" is looked up
  // as "png".
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace vantel::host
