/*
 * Recognises videos by extension and reads the height back from a rendition's file name, by text
 * checks that never touch the disk.
 */
#include "video/names.hpp"

#include <array>
#include <cctype>
#include <string>

namespace vantel::video {

bool is_video_ext(std::string_view ext) {
  static constexpr std::array<std::string_view, 10> kExts = {
      "mp4", "mov", "m4v", "avi", "mkv", "mts", "mpg", "m2ts", "mpeg", "webm"};
  std::string lower(ext);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto e : kExts)
    if (lower == e) return true;
  return false;
}

std::optional<std::uint32_t> parse_rendition_name(std::string_view name) {
  constexpr std::string_view kPrefix = "video_";
  constexpr std::string_view kSuffix = ".mp4";
  // 10 is prefix plus suffix (6 + 4), so the length computed below cannot wrap; "video_.mp4"
  // passes here and fails on its empty digits.
  if (name.size() < 10 || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  auto digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow first: 4294967295 passes,
    // 4294967296 is refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace vantel::video
