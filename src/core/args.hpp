// Reading one command's arguments: by camelCase key, into the type of the
// command table, with the bridge's error texts. The first argument that fails
// ends the call; callers read in table order and return at the first error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"

namespace vantel::core {

class Args {
 public:
  // `bytes_payload` marks a call made with raw bytes instead of a JSON object.
  Args(std::string command, Json object, bool bytes_payload = false)
      : command_(std::move(command)), object_(std::move(object)), bytes_(bytes_payload) {}

  const std::string& command() const { return command_; }
  const Json& object() const { return object_; }

  template <class T>
  Result<T> get(std::string_view key) const {
    if (bytes_) return bytes_error(key);
    const Json* v = find(key);
    if (v == nullptr) return wrap(key, "command " + command_ + " missing required key " + std::string(key));
    if (auto bad = nul_in(*v, key)) return wrap(key, *bad);
    auto r = read_json<T>(*v);
    if (!r) return wrap(key, r.error_text());
    return r;
  }

  template <class T>
  Result<std::optional<T>> get_optional(std::string_view key) const {
    if (bytes_) return bytes_error(key);
    const Json* v = find(key);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    if (auto bad = nul_in(*v, key)) return wrap(key, *bad);
    auto r = read_json<T>(*v);
    if (!r) return wrap(key, r.error_text());
    return std::optional<T>{std::move(*r)};
  }

 private:
  const Json* find(std::string_view key) const;
  Error wrap(std::string_view key, const std::string& reason) const;
  Error bytes_error(std::string_view key) const;
  // "{where} holds a NUL character" for the first text inside `v` (at any
  // depth) holding one: the file and network calls would cut it there.
  static std::optional<std::string> nul_in(const Json& v, std::string_view key);

  std::string command_;
  Json object_;
  bool bytes_;
};

// "Identifiant de photo invalide : {}" for the first id that is not a
// 36-character hyphenated hexadecimal UUID (either case).
bool is_media_id(std::string_view id);
Result<void> check_media_ids(const std::vector<std::string>& ids);
Result<void> check_media_id(const std::string& id);

// A C0 control character (U+0000 to U+001F): never part of a file name the
// page names (a variant, an object key's file name).
bool has_control_char(std::string_view text);

// The library root given by the page must be an absolute path.
Result<std::filesystem::path> check_dest_dir(const std::string& dest_dir);

// "Command {} not found": the one text for an unknown command name.
std::string command_not_found(std::string_view name);

// "Commande non disponible : {}": a command whose subsystem is not built yet.
std::string command_unavailable(std::string_view name);

}  // namespace vantel::core
