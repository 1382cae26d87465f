/*
 * Replaces the installed application folder with the contents of a signed package. A Staging
 * folder beside the application holds the download and its extraction, and install_package works
 * through fixed steps: check the target, verify the signature, extract, inspect, exchange. Nothing
 * is unpacked before the signature holds, and the installed folder is not touched before the
 * exchange. Whatever is left in staging goes away with the Staging object, and
 * remove_stale_staging clears what interrupted runs left behind.
 */
#include "update/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/log.hpp"
#include "core/paths.hpp"

extern char** environ;

namespace vantel::update {

namespace fs = std::filesystem;

namespace {

std::string sys_error(const std::string& what, int err) { return what + " : " + std::strerror(err); }

core::Result<std::vector<unsigned char>> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return core::fail("Paquet de mise à jour illisible : " + core::path_text(p));
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return core::fail("Paquet de mise à jour illisible : " + core::path_text(p));
  return bytes;
}

// Runs tar (from PATH, no shell) to extract `archive` into `dest`. GNU tar
// refuses member names with "..", strips leading "/" and defers symbolic
// links, so nothing lands outside `dest`.
core::Result<void> extract(const fs::path& archive, const fs::path& dest) {
  // With --no-same-owner the files belong to the user running the update even when that is root,
  // and --no-overwrite-dir keeps the metadata of directories that already exist, such as `dest`
  // itself.
  std::vector<std::string> args{"tar",         "-x",           "-f", archive.string(), "-C", dest.string(),
                                "--no-same-owner", "--no-overwrite-dir"};
  // The pointers lead into the strings of `args`, which must not change until the spawn. The list
  // has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // tar gets no terminal input and prints nothing; its exit status is the only thing that comes
  // back.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno, so `spawned` is what goes into the
  // message.
  const int spawned = posix_spawnp(&pid, "tar", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return core::fail(sys_error("Impossible de lancer tar", spawned));
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child unreaped and its result
  // unknown.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return core::fail(sys_error("Attente de tar impossible", errno));
  }
  // A tar killed by a signal has no exit status, so it counts as a failure as well.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return core::fail("Le paquet de mise à jour n'est pas une archive valide");
  return {};
}

}  // namespace

// Beside the application because a rename cannot cross file systems. For /opt/app the folder is
// /opt/.app.update- plus six characters that mkdtemp writes into `pattern`; it is open to the
// owner only.
core::Result<Staging> Staging::create(const InstallTarget& target) {
  const fs::path parent = target.app_dir.parent_path();
  std::string pattern = (parent / ("." + target.app_dir.filename().string() + ".update-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return core::fail(sys_error("Impossible de préparer la mise à jour dans " + core::path_text(parent), errno));
  return Staging(fs::path(pattern));
}

// A moved-from path has an unspecified value, so it is cleared: an empty dir_ tells the destructor
// that there is nothing to delete.
Staging::Staging(Staging&& other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }

Staging::~Staging() {
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

core::Result<void> check_installable(const InstallTarget& target) {
  std::error_code ec;
  if (fs::exists(target.app_dir / "CMakeCache.txt", ec))
    return core::fail("Mise à jour impossible : l'application tourne depuis un dossier de compilation (" +
                      core::path_text(target.app_dir) + ")");
  return {};
}

void remove_stale_staging(const InstallTarget& target, std::chrono::seconds max_age) {
  const std::string prefix = "." + target.app_dir.filename().string() + ".update-";
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(target.app_dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Matches exactly the names that Staging::create makes: for "app" a prefix of 12 characters
    // plus 6, so 18 in all.
    if (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 6) continue;
    // Separate from `ec`, which controls the loop, so trouble with one entry does not end the
    // scan.
    std::error_code e;
    // is_directory follows symbolic links, so links are excluded separately.
    if (!it->is_directory(e) || it->is_symlink(e)) continue;
    const auto when = fs::last_write_time(it->path(), e);
    if (e || now - when < max_age) continue;
    fs::remove_all(it->path(), e);
    if (!e) core::lib_log().info("[update] removed the leftover {}", core::path_text(it->path()));
  }
}

// The ending differs from that of staging folders, so remove_stale_staging leaves this one alone.
fs::path previous_dir(const InstallTarget& target) {
  return target.app_dir.parent_path() / ("." + target.app_dir.filename().string() + ".previous");
}

core::Result<void> install_package(const Staging& staging, std::string_view signature, const PublicKey& key,
                                   const InstallTarget& target) {
  VT_CHECK(check_installable(target));
  {
    // The block frees the package bytes, which were read whole for the signature check, before the
    // extraction starts.
    VT_TRY(auto bytes, read_all(staging.package()));
    VT_CHECK(verify(bytes, signature, key));
  }
  // Inside staging, so a failure in any later step before the exchange is cleaned up together with
  // it.
  const fs::path fresh = staging.dir() / "app";
  std::error_code ec;
  fs::create_directory(fresh, ec);
  if (ec) return core::fail("Impossible de préparer la mise à jour : " + ec.message());
  VT_CHECK(extract(staging.package(), fresh));

  // The new folder must hold the executable as a regular, executable file.
  struct stat st{};
  const fs::path exe = fresh / target.executable;
  // lstat does not follow links, so a symbolic link under the executable's name is refused even
  // when it leads to a program.
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return core::fail("Le paquet de mise à jour ne contient pas l'application (" + target.executable + ")");
  // The folder keeps the installed folder's permissions.
  struct stat app{};
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type. It
  // comes before the exchange so that the new folder never appears with other permissions.
  if (::stat(target.app_dir.c_str(), &app) == 0) ::chmod(fresh.c_str(), app.st_mode & 07777);

  // Both folders trade names in one atomic step, so there is no moment without an application
  // folder. A plain rename could not replace a folder that has contents.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.app_dir.c_str(), RENAME_EXCHANGE) != 0)
    return core::fail(sys_error("Impossible de remplacer l'application", errno));
  core::lib_log().info("[update] installed into {}", core::path_text(target.app_dir));

  // `fresh` now holds the old installation: keep it beside, replacing an older one.
  const fs::path previous = previous_dir(target);
  // The older copy must go first, since a rename onto a non-empty folder fails. Only the rename's
  // result counts, as it overwrites `ec`.
  fs::remove_all(previous, ec);
  fs::rename(fresh, previous, ec);
  // Only a warning, because the new version is already in place; the old one then stays in staging
  // and is removed with it.
  if (ec) core::lib_log().warn("[update] previous installation not kept: {}", ec.message());
  return {};
}

}  // namespace vantel::update
