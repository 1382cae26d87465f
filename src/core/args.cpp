/*
 * Looks up command arguments and checks the text values that name photos and folders. The typed
 * getters in the header call find() first, then nul_in(), and pass failures through wrap(), which
 * adds the key and command name. The free functions check form only and do not touch the disk.
 */
#include "core/args.hpp"

namespace vantel::core {

// A payload that is not an object makes each key read as missing. The pointer refers into
// `object_` and lasts no longer than it.
const Json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

Error Args::wrap(std::string_view key, const std::string& reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

Error Args::bytes_error(std::string_view key) const {
  return wrap(key, "command " + command_ + " expected a value for key " + std::string(key) +
                       " but the IPC call used a bytes payload");
}

namespace {

// Depth-first search that builds the location while unwinding, each level putting its own step in
// front. For key "meta" and a NUL in the second item of list "a", nul_in() reports "meta.a[1]
// holds a NUL character".
bool find_nul(const Json& v, std::string& where) {
  if (v.is_string()) return v.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (v.is_array()) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (find_nul(v[i], where)) {
        where.insert(0, "[" + std::to_string(i) + "]");
        return true;
      }
    }
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (find_nul(it.value(), where)) {
        where.insert(0, "." + it.key());
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> Args::nul_in(const Json& v, std::string_view key) {
  std::string where;
  if (!find_nul(v, where)) return std::nullopt;
  return std::string(key) + where + " holds a NUL character";
}

bool has_control_char(std::string_view text) {
  // Unsigned, so UTF-8 bytes from 0x80 up do not compare as negative and count as control
  // characters.
  for (unsigned char c : text)
    if (c < 0x20) return true;
  return false;
}

bool is_media_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    // Hyphen positions of the 8-4-4-4-12 grouping; version and variant digits are not checked.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

Result<void> check_media_id(const std::string& id) {
  if (!is_media_id(id)) return fail("Identifiant de photo invalide : " + id);
  return {};
}

Result<void> check_media_ids(const std::vector<std::string>& ids) {
  for (const auto& id : ids) VT_CHECK(check_media_id(id));
  return {};
}

Result<std::filesystem::path> check_dest_dir(const std::string& dest_dir) {
  std::filesystem::path p(dest_dir);
  if (dest_dir.empty() || !p.is_absolute()) return fail("Dossier de bibliothèque invalide : " + dest_dir);
  return p;
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string command_unavailable(std::string_view name) {
  return "Commande non disponible : " + std::string(name);
}

}  // namespace vantel::core
