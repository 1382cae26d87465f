#include "imaging/heic.hpp"

namespace vantel::imaging {

core::Result<void> convert_heic_to_jpeg(const std::filesystem::path&, const std::filesystem::path&) {
  return core::fail("HEIC conversion is not built yet");
}

}  // namespace vantel::imaging
