/*
 * Skips are off unless the variable is exactly "1"; unset counts as off.
 */
#include "support/require.hpp"

#include <cstdlib>

namespace vantel::test {

bool skips_allowed() {
  const char* v = std::getenv("VANTEL2_ALLOW_SKIP");
  return v != nullptr && std::string(v) == "1";
}

}  // namespace vantel::test
