/*
 * Parses semantic versions and ranks them. parse_version cuts the text from its end, first the
 * build and then the pre-release, until the three numbers remain. compare_versions relies on the
 * forms this parser admits, notably numbers without leading zeros, and is_newer chains the two.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace vantel::update {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits, no leading zero unless it is "0".
bool number(std::string_view s, std::uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  // A number beyond 64 bits makes from_chars report an error, so the version is refused rather
  // than wrapped.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The validators then refuse them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return parts;
    start = pos + 1;
  }
}

}  // namespace

core::Result<Version> parse_version(std::string_view text) {
  // Quotes the whole input, since s is cut down along the way.
  auto invalid = [&] { return core::fail("Version invalide : " + std::string(text)); };
  std::string_view s = text;
  if (!s.empty() && s[0] == 'v') s.remove_prefix(1);
  Version v;
  // The build goes first because it may contain '-': in "1.0.0+a-b" the dash does not open a
  // pre-release.
  if (const auto plus = s.find('+'); plus != std::string_view::npos) {
    const auto build = s.substr(plus + 1);
    for (auto id : split(build, '.'))
      if (!identifier_ok(id)) return invalid();
    v.build = std::string(build);
    s = s.substr(0, plus);
  }
  // Only the first dash separates; "1.0.0-a-b" has the single identifier "a-b".
  if (const auto dash = s.find('-'); dash != std::string_view::npos) {
    for (auto id : split(s.substr(dash + 1), '.')) {
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return invalid();
      v.prerelease.emplace_back(id);
    }
    s = s.substr(0, dash);
  }
  const auto core_parts = split(s, '.');
  if (core_parts.size() != 3 || !number(core_parts[0], v.major) || !number(core_parts[1], v.minor) ||
      !number(core_parts[2], v.patch))
    return invalid();
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release ranks above any of its pre-releases.
  if (a.prerelease.empty() || b.prerelease.empty())
    return cmp(a.prerelease.empty() ? 1 : 0, b.prerelease.empty() ? 1 : 0);
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Numeric identifiers compare as numbers (no leading zeros: length first).
      if (int c = cmp(x.size(), y.size())) return c;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank lower
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, the longer list ranks higher: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  return cmp(a.prerelease.size(), b.prerelease.size());
}

core::Result<bool> is_newer(std::string_view candidate, std::string_view current) {
  VT_TRY(auto a, parse_version(candidate));
  VT_TRY(auto b, parse_version(current));
  // Strictly greater, so a version that differs only in its build is not newer.
  return compare_versions(a, b) > 0;
}

}  // namespace vantel::update
