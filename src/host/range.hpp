// HTTP byte ranges for local-file addresses, so a video can seek.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantel::host {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

enum class RangeKind {
  kWhole,          // no usable Range header: answer 200 with the whole file
  kPartial,        // answer 206 with `range`
  kUnsatisfiable,  // answer 416
};

struct RangeRequest {
  RangeKind kind = RangeKind::kWhole;
  ByteRange range;
};

// Reads a Range header value against a file of `size` bytes. One range of
// the `bytes` unit is honoured ("a-b", "a-", "-n"); a malformed header, an
// other unit or a list of ranges is ignored (whole file), as HTTP allows.
RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace vantel::host
