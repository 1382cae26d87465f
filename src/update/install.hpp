// Installs a verified package, a tarball of the application folder's
// contents: extracted into a staging folder beside the application folder,
// checked (the executable must be there), then exchanged with the installed
// folder in one step (renameat2 RENAME_EXCHANGE). The folder that was
// installed is kept as ".<name>.previous" beside it, since the running
// process still uses its files. Any failure before the exchange leaves the
// application folder untouched.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "update/minisign.hpp"

namespace vantel::update {

struct InstallTarget {
  std::filesystem::path app_dir;  // the folder holding the executable
  std::string executable;         // its file name inside app_dir
};

// Where a download for `target` goes: a fresh file beside the application
// folder (same file system), removed by the caller's Staging.
class Staging {
 public:
  static core::Result<Staging> create(const InstallTarget& target);
  Staging(Staging&& other) noexcept;
  Staging& operator=(Staging&&) = delete;
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging();

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path package() const { return dir_ / "package"; }

 private:
  explicit Staging(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// Refuses a folder that is not an installed application: a build tree
// (holding CMakeCache.txt), which an update must never replace.
core::Result<void> check_installable(const InstallTarget& target);

// Removes staging folders beside the application folder that an earlier
// run left (interrupted downloads) and that are older than `max_age`.
void remove_stale_staging(const InstallTarget& target, std::chrono::seconds max_age = std::chrono::hours(1));

// The folder the previous installation is kept in.
std::filesystem::path previous_dir(const InstallTarget& target);

// Verifies `staging.package()` against `signature` and `key`, then extracts,
// checks and swaps it in.
core::Result<void> install_package(const Staging& staging, std::string_view signature, const PublicKey& key,
                                   const InstallTarget& target);

}  // namespace vantel::update
