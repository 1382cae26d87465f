#include "s3/keys.hpp"

#include <glib.h>

#include <charconv>
#include <memory>

#include "core/args.hpp"
#include "video/names.hpp"

namespace vantel::s3 {

namespace {

std::string utf8_lower(std::string_view s) {
  // The length is passed, so the view needs no terminating NUL. GLib allocates the result, hence
  // the g_free deleter.
  std::unique_ptr<gchar, decltype(&g_free)> low(g_utf8_strdown(s.data(), static_cast<gssize>(s.size())),
                                                &g_free);
  return low ? std::string(low.get()) : std::string(s);
}

// Trims Unicode white space at both ends of a UTF-8 text.
std::string_view trim_space(std::string_view s) {
  // White space can take several bytes (U+3000 takes three), so both loops step by whole
  // characters.
  auto is_space_at = [&](const char* p) { return g_unichar_isspace(g_utf8_get_char(p)); };
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  while (begin < end && is_space_at(begin)) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (prev == nullptr || !is_space_at(prev)) break;
    end = prev;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::optional<std::uint32_t> read_height(std::string_view piece) {
  // from_chars refuses a leading plus, so one is dropped here; "+" alone then counts as empty.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  // Digits that do not fit 32 bits, such as 4294967296, end here as no height instead of wrapping.
  if (ec != std::errc() || p != piece.data() + piece.size()) return std::nullopt;
  return v;
}

template <class Image>
std::vector<RequiredFile> required_of(std::string_view prefix, const Image& image,
                                      std::optional<std::uint64_t> original_size) {
  // Lower case first, so that "JPG" passes as JPEG below and "CR2" gives original.cr2; object keys
  // are case-sensitive.
  const std::string format = utf8_lower(image.format);
  const bool video = image.media_type && *image.media_type == "video";
  auto key = [&](std::string_view name) { return object_key(prefix, image.id, image.version, name); };
  std::vector<RequiredFile> out;
  out.push_back({key("thumb.jpg"), std::nullopt});
  out.push_back({key("web.jpg"), std::nullopt});
  out.push_back({key("original." + format), original_size});
  // A "heic" still also needs a JPEG copy; a "jpeg" one does not, and a video needs its renditions
  // instead.
  if (format != "jpg" && format != "jpeg" && !video) out.push_back({key("original_jpg.jpg"), std::nullopt});
  if (video)
    for (const auto& name : rendition_file_names(image.video_renditions.value_or("")))
      out.push_back({key(name), std::nullopt});
  return out;
}

}  // namespace

std::string object_key(std::string_view account_prefix, std::string_view media_id, std::uint32_t version,
                       std::string_view file_name) {
  std::string k;
  if (!account_prefix.empty()) {
    k += account_prefix;
    k += '/';
  }
  k += media_id;
  k += "/v";
  k += std::to_string(version);
  k += '/';
  k += file_name;
  return k;
}

std::string listing_prefix(std::string_view account_prefix) {
  // The closing slash keeps a listing for "acct" from also matching keys under "acct2/".
  return account_prefix.empty() ? std::string() : std::string(account_prefix) + "/";
}

std::string item_prefix(std::string_view account_prefix, std::string_view media_id) {
  return listing_prefix(account_prefix) + std::string(media_id) + "/";
}

std::vector<RequiredFile> required_files(std::string_view account_prefix, const BackupImage& image) {
  std::optional<std::uint64_t> size;
  if (image.original_bytes != 0) size = image.original_bytes;
  return required_of(account_prefix, image, size);
}

std::vector<RequiredFile> required_files(std::string_view account_prefix, const ImageInfo& image) {
  return required_of(account_prefix, image, std::nullopt);
}

std::vector<std::string> rendition_file_names(std::string_view renditions) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With <=, the empty piece after a final comma is still visited: "720," yields 720, then a piece
  // that read_height refuses.
  while (start <= renditions.size()) {
    const auto comma = renditions.find(',', start);
    const auto end = comma == std::string_view::npos ? renditions.size() : comma;
    const auto piece = trim_space(renditions.substr(start, end - start));
    // The name is built from the parsed number, so "0720" and "+720" both give video_720.mp4.
    // Repeated heights stay repeated.
    if (auto h = read_height(piece)) out.push_back("video_" + std::to_string(*h) + ".mp4");
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

core::Result<void> check_key_segments(std::string_view key) {
  std::size_t start = 0;
  for (;;) {
    const auto slash = key.find('/', start);
    const auto segment = key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A leading, doubled or closing slash leaves an empty segment and fails here, as does an empty
    // key.
    if (segment.empty() || segment == "." || segment == "..")
      return core::fail("invalid object key: " + std::string(key));
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

core::Result<void> check_bucket_name(std::string_view bucket) {
  const bool breaks = bucket.empty() || bucket == "." || bucket.find_first_of("/\\?#%") != std::string_view::npos ||
                      bucket.find("..") != std::string_view::npos || core::has_control_char(bucket) ||
                      bucket.find('\x7f') != std::string_view::npos;
  if (breaks) return core::fail("invalid bucket name: " + std::string(bucket));
  return {};
}

bool is_under_prefix(std::string_view key, std::string_view prefix) {
  if (!key.starts_with(prefix)) return false;
  std::string_view rest = key.substr(prefix.size());
  for (;;) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

core::Result<void> check_account_prefix(std::string_view account_prefix) {
  if (account_prefix.empty()) return {};
  return check_key_segments(account_prefix);
}

core::Result<std::string> local_rel_from_key(std::string_view key, std::string_view account_prefix) {
  std::string_view rest = key;
  // The slash test keeps "acct" from being cut off "acct2/...". A key that does not start with the
  // prefix goes on uncut.
  if (!account_prefix.empty() && rest.size() > account_prefix.size() && rest.starts_with(account_prefix) &&
      rest[account_prefix.size()] == '/')
    rest.remove_prefix(account_prefix.size() + 1);
  auto refused = [&] { return core::fail("invalid object key: " + std::string(key)); };
  const auto first = rest.find('/');
  if (first == std::string_view::npos) return refused();
  const auto second = rest.find('/', first + 1);
  if (second == std::string_view::npos) return refused();
  const auto id = rest.substr(0, first);
  const auto ver = rest.substr(first + 1, second - first - 1);
  const auto name = rest.substr(second + 1);
  if (!core::is_media_id(id)) return refused();
  if (ver.size() < 2 || ver[0] != 'v') return refused();
  for (char c : ver.substr(1))
    if (c < '0' || c > '9') return refused();
  // Two dots are refused anywhere in the name, so "a..b" fails too. The backslash counts as a
  // separator because Windows paths use it.
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos ||
      name.find("..") != std::string_view::npos || core::has_control_char(name))
    return refused();
  // The key is sent as given: the account part before the id is a name too.
  if (!check_key_segments(key)) return refused();
  // With prefix "acct", "acct/ID/v3/web.jpg" becomes "ID/web.jpg", provided ID passes is_media_id.
  // The version is dropped, so keys of different versions lead to the same local path.
  return std::string(id) + "/" + std::string(name);
}

bool is_uploadable_variant(std::string_view name) {
  if (name == "thumb.jpg" || name == "preview.jpg" || name == "web.jpg" || name == "original_jpg.jpg")
    return true;
  if (video::parse_rendition_name(name)) return true;
  return name.starts_with("original.") && !name.ends_with(".tmp");
}

}  // namespace vantel::s3
