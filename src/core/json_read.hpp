// Typed reading of JSON values with the reader's texts the page receives:
// "invalid type: {found}, expected {wanted}", "invalid value: …",
// "invalid length {n}, expected {wanted}" and "missing field `{key}`".
// Records read in map form (by key) or array form (by position).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vantel::core {

// The reader's description of a value found: `null`, "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json(const Json& v);

Error invalid_type(const Json& found, std::string_view expected);
Error invalid_value(const Json& found, std::string_view expected);
Error invalid_length(std::size_t n, std::string_view expected);
Error missing_field(std::string_view key);

template <class T>
struct JsonRead;  // static Result<T> read(const Json&);

template <class T>
Result<T> read_json(const Json& v) {
  return JsonRead<T>::read(v);
}

template <>
struct JsonRead<std::string> {
  static Result<std::string> read(const Json& v);
};
template <>
struct JsonRead<bool> {
  static Result<bool> read(const Json& v);
};
template <>
struct JsonRead<std::uint32_t> {
  static Result<std::uint32_t> read(const Json& v);
};
template <>
struct JsonRead<std::uint64_t> {
  static Result<std::uint64_t> read(const Json& v);
};
template <>
struct JsonRead<double> {
  static Result<double> read(const Json& v);
};
template <>
struct JsonRead<Json> {
  static Result<Json> read(const Json& v) { return v; }
};

template <class T>
struct JsonRead<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = read_json<T>(v);
    if (!r) return r.error();
    return std::optional<T>{std::move(*r)};
  }
};

template <class T>
struct JsonRead<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = read_json<T>(e);
      if (!r) return r.error();
      out.push_back(std::move(*r));
    }
    return out;
  }
};

// A record type R declares its fields once; the same table serves the map
// and the array form. Required fields come first in declared order in every
// record of this system, so the array form may leave off a trailing run of
// optional fields.
template <class R>
struct Field {
  std::string_view key;
  bool required;
  // Reads the value into the record; a null given to an optional field is
  // not passed here.
  std::function<Result<void>(const Json&, R&)> read;
};

template <class R, class T>
Field<R> field(std::string_view key, T R::*member, bool required = true) {
  return Field<R>{key, required, [member](const Json& v, R& r) -> Result<void> {
                    auto x = read_json<T>(v);
                    if (!x) return x.error();
                    r.*member = std::move(*x);
                    return {};
                  }};
}

template <class R, class T>
Field<R> optional_field(std::string_view key, std::optional<T> R::*member) {
  return Field<R>{key, false, [member](const Json& v, R& r) -> Result<void> {
                    auto x = read_json<T>(v);
                    if (!x) return x.error();
                    r.*member = std::move(*x);
                    return {};
                  }};
}

template <class R>
Result<R> read_record(const Json& v, std::string_view name, const std::vector<Field<R>>& fields) {
  R rec{};
  if (v.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != it.key()) continue;
        seen[i] = true;
        if (!fields[i].required && it.value().is_null()) break;
        auto r = fields[i].read(it.value(), rec);
        if (!r) return r.error();
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i]) return missing_field(fields[i].key);
    return rec;
  }
  if (v.is_array()) {
    std::size_t required = 0;
    for (const auto& f : fields) required += f.required ? 1 : 0;
    const std::string wanted =
        "struct " + std::string(name) + " with " + std::to_string(fields.size()) + " elements";
    if (v.size() < required) return invalid_length(v.size(), wanted);
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i >= fields.size()) return invalid_length(v.size(), "fewer elements in array");
      if (!fields[i].required && v[i].is_null()) continue;
      auto r = fields[i].read(v[i], rec);
      if (!r) return r.error();
    }
    return rec;
  }
  return invalid_type(v, "struct " + std::string(name));
}

}  // namespace vantel::core
