// Range headers against files of any size.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "host/range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t file_size;
  std::memcpy(&file_size, data, 8);
  // An odd first byte brings the size below 100,000, where ranges with few digits can fall inside
  // the file or across its end.
  if (data[0] & 1) file_size %= 100000;
  std::string_view header(reinterpret_cast<const char*>(data + 8), size - 8);
  auto r = vantel::host::parse_range(header, file_size);
  // A partial answer must be ordered and end before file_size.
  if (r.kind == vantel::host::RangeKind::kPartial &&
      (r.range.first > r.range.last || r.range.last >= file_size))
    __builtin_trap();
  return 0;
}
