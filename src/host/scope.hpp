// Which local files the page may reach: the scopes of local-file addresses
// and of the existence check, and the decoding of local-file addresses.
// A path is checked after percent-decoding, with every `..` refused and
// symbolic links resolved, so a link inside a scope cannot lead outside it;
// a path that cannot be resolved is refused. A file to be served is opened
// first and the path of what was opened is checked, so nothing swapped in
// between the check and the open is ever read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"

namespace vantel::host {

struct ScopeRule {
  std::filesystem::path root;  // absolute, canonical when the scope is built
  bool root_itself = false;    // the folder itself matches, not only what is below
};

class FileScope {
 public:
  FileScope() = default;
  // Roots are resolved once (a root that is a symbolic link, e.g. a home
  // folder on another disk, counts by its target as well as by its name).
  explicit FileScope(std::vector<ScopeRule> rules);

  // The canonical path when `path` is absolute, has no `..` part and lies
  // inside one of the rules after symbolic links are resolved. A path that
  // does not exist is resolved as far as it exists.
  core::Result<std::filesystem::path> check(const std::string& path) const;

  struct Opened {
    core::UniqueFd fd;
    std::filesystem::path real;  // where the opened file is
  };
  // Opens a regular file for reading without following a final link, then
  // checks the path the descriptor has against the rules. Fails with "not a
  // file: {}" for anything but a regular file, "path not allowed on the
  // configured scope: {}" outside the scope (a final link included).
  core::Result<Opened> open(const std::string& path) const;

  const std::vector<ScopeRule>& rules() const { return rules_; }

 private:
  bool allows(const std::filesystem::path& real) const;

  std::vector<ScopeRule> rules_;
};

// The local-file address scope: $APPCACHE/**, $HOME/**, /Volumes/** and the
// Linux mount points /media/**, /run/media/**, /mnt/**.
FileScope local_file_scope(const std::filesystem::path& app_cache, const std::filesystem::path& home);
// The existence check's scope: the same, plus the cache folder itself.
FileScope file_access_scope(const std::filesystem::path& app_cache, const std::filesystem::path& home);

// Percent-decoding; fails on a malformed escape or a NUL byte.
core::Result<std::string> percent_decode(std::string_view text);
// 'vantel2-file://localhost/' + every byte outside [A-Za-z0-9-_.!~*'()] escaped.
std::string local_file_url(std::string_view absolute_path);
// The absolute path named by a local-file address (query and fragment
// dropped). Accepts the path escaped whole or segment by segment.
core::Result<std::string> path_from_local_file_url(std::string_view url);

inline constexpr std::string_view kAppScheme = "vantel2-app";
inline constexpr std::string_view kFileScheme = "vantel2-file";
inline constexpr std::string_view kAppOrigin = "vantel2-app://localhost";

}  // namespace vantel::host
