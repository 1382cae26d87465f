/*
 * Reads a Range header into an inclusive span clamped to the file. Input it cannot use yields the
 * default result, the whole file; a well-formed range that selects no byte is unsatisfiable.
 */
#include "host/range.hpp"

#include <charconv>

namespace vantel::host {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  // The parse must consume the whole text, so "12x", a sign or a value beyond 64 bits gives
  // nothing.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return {};
  std::string_view h = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (h.substr(0, kUnit.size()) != kUnit) return {};
  h = trim(h.substr(kUnit.size()));
  if (h.find(',') != std::string_view::npos) return {};
  const auto dash = h.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view a = trim(h.substr(0, dash));
  const std::string_view b = trim(h.substr(dash + 1));

  if (a.empty()) {  // suffix: the last n bytes
    const auto n = number(b);
    if (!n) return {};
    if (*n == 0 || size == 0) return {RangeKind::kUnsatisfiable, {}};
    // With 1000 bytes, "-200" gives 800-999 and "-5000" is clamped to 0-999.
    const std::uint64_t len = *n < size ? *n : size;
    return {RangeKind::kPartial, {size - len, size - 1}};
  }
  const auto first = number(a);
  if (!first) return {};
  std::optional<std::uint64_t> last;
  if (!b.empty()) {
    last = number(b);
    if (!last || *last < *first) return {};
  }
  // This also catches an empty file, so size - 1 below cannot wrap. With 1000 bytes, "900-5000"
  // becomes 900-999.
  if (*first >= size) return {RangeKind::kUnsatisfiable, {}};
  const std::uint64_t end = (!last || *last >= size) ? size - 1 : *last;
  return {RangeKind::kPartial, {*first, end}};
}

}  // namespace vantel::host
