// JSON as it crosses the command bridge. Answer records write their keys in
// a fixed order, so the ordered flavour is used everywhere.
#pragma once

#include <nlohmann/json.hpp>

namespace vantel::core {
using Json = nlohmann::ordered_json;
}  // namespace vantel::core

#include <string>

#include "core/result.hpp"

namespace vantel::core {
// Compact JSON text of an answer or payload; a value that cannot be encoded
// (text that is not UTF-8) fails with the encoder's text.
Result<std::string> encode_json(const Json& v);
}  // namespace vantel::core
