/*
 * Encodes JSON compactly, turning the library's exceptions into a failed result.
 */
#include "core/json.hpp"

namespace vantel::core {

Result<std::string> encode_json(const Json& v) {
  try {
    return v.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace vantel::core
