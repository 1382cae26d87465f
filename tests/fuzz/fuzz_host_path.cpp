// Local-file addresses → absolute paths, and the percent-decoding below them.
#include <cstdint>
#include <string_view>

#include "host/scope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vantel::host::percent_decode(text);
  if (auto p = vantel::host::path_from_local_file_url(text)) {
    if (p->find('\0') != std::string::npos) __builtin_trap();
    // What the address names must come back from the address made of it.
    auto again = vantel::host::path_from_local_file_url(vantel::host::local_file_url(*p));
    if (!again || *again != *p) __builtin_trap();
  }
  return 0;
}
