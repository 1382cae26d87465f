/*
 * Reads scalar JSON values into C++ types and words the errors for values that do not fit. Each
 * reader checks the JSON type first, so nothing is converted from text or null. A wrong type gives
 * "invalid type", while an integer outside the target's range gives "invalid value". Both texts
 * describe the found value through describe_json().
 */
#include "core/json_read.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace vantel::core {

namespace {

// Shortest text that reads back as the same number, marked as a float: 2 becomes "2.0", while
// 1e+300 stays as it is. NaN and infinities are handled first, or they would get ".0" too.
std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string:
      // Quotes and escapes through the encoder; invalid UTF-8 is replaced, so that describing a
      // bad string does not itself throw.
      return "string " + Json(v.get<std::string>()).dump(-1, ' ', false,
                                                          Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    default:
      return "unit value";
  }
}

Error invalid_type(const Json& found, std::string_view expected) {
  return fail("invalid type: " + describe_json(found) + ", expected " + std::string(expected));
}

Error invalid_value(const Json& found, std::string_view expected) {
  return fail("invalid value: " + describe_json(found) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t n, std::string_view expected) {
  return fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) {
  return fail("missing field `" + std::string(key) + "`");
}

Result<std::string> JsonRead<std::string>::read(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> JsonRead<bool>::read(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Result<double> JsonRead<double>::read(const Json& v) {
  // Integers are accepted too: 5 reads as 5.0.
  if (!v.is_number()) return invalid_type(v, "f64");
  return v.get<double>();
}

namespace {
// The library stores integers as signed or unsigned, so both forms are handled. For u32,
// 4294967295 passes and 4294967296 is an invalid value; 1.0 is a float and so an invalid type.
template <class U>
Result<U> read_unsigned(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto x = v.get<std::uint64_t>();
    if (x > std::numeric_limits<U>::max()) return invalid_value(v, name);
    return static_cast<U>(x);
  }
  if (v.is_number_integer()) {
    const auto x = v.get<std::int64_t>();
    // The sign is tested before the cast, since -1 would turn into the largest 64-bit value and
    // pass as a u64.
    if (x < 0 || static_cast<std::uint64_t>(x) > std::numeric_limits<U>::max())
      return invalid_value(v, name);
    return static_cast<U>(x);
  }
  return invalid_type(v, name);
}
}  // namespace

Result<std::uint32_t> JsonRead<std::uint32_t>::read(const Json& v) {
  return read_unsigned<std::uint32_t>(v, "u32");
}

Result<std::uint64_t> JsonRead<std::uint64_t>::read(const Json& v) {
  return read_unsigned<std::uint64_t>(v, "u64");
}

}  // namespace vantel::core
