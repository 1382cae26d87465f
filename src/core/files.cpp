/*
 * Wraps POSIX descriptor calls so that files are checked, opened, written and renamed with
 * failures returned as the system's text. Reading goes through a metadata check, an open and a
 * second check on the descriptor. Writing starts from an opened folder whose descriptor anchors
 * the later create, rename and remove calls, so they stay in that folder even if its path changes
 * meaning. New content goes to a temporary name first and takes its final name by rename. The
 * private folder keeps descriptors for itself and its parent, which its moves and its cleanup rely
 * on.
 */
#include "core/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/paths.hpp"

namespace vantel::core {

namespace fs = std::filesystem;

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its stale number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

std::string errno_text(int err) { return std::strerror(err); }

Result<void> check_regular_file(const fs::path& path, FinalLink link) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  if (S_ISLNK(st.st_mode)) {
    if (link == FinalLink::kRefuse) return fail(errno_text(ELOOP));
    // Overwrites the link's own metadata with its target's, so the type test below judges the
    // target. A dangling link fails here with ENOENT.
    if (::stat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularFile);
  return {};
}

Result<UniqueFd> open_regular_file(const fs::path& path, FinalLink link) {
  VT_CHECK(check_regular_file(path, link));
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (link == FinalLink::kRefuse) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return fail(errno_text(errno));
  // The name may have been given to another file since the first check; the descriptor can no
  // longer change, so this answer is the one that holds.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularFile);
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
  // O_NONBLOCK is cleared.
  const int now = ::fcntl(fd.get(), F_GETFL);
  if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return fail(errno_text(errno));
  return fd;
}

Result<fs::path> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n < 0) return fail(errno_text(errno));
  // readlink cuts a long path silently and adds no terminator. A result that fills PATH_MAX may
  // therefore be cut and is refused; one byte less is known to be whole.
  if (n >= PATH_MAX) return fail(errno_text(ENAMETOOLONG));
  fs::path p(std::string(buf, static_cast<std::size_t>(n)));
  // An unlinked file reads "/old/path (deleted)"; other descriptors
  // ("pipe:[…]", "anon_inode:…") have no path at all.
  if (!p.is_absolute() || p.native().ends_with(" (deleted)")) return fail("the file has no path");
  return p;
}

std::string linked_folder_text(const fs::path& folder) {
  return "Écriture refusée : le dossier " + path_text(folder) + " est un lien symbolique";
}

// ------------------------------------------------------------------ Folder

Result<Folder> Folder::open(const fs::path& path) {
  // O_PATH: a folder we may write in but not list is still a folder.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    // Saved because the lstat below may overwrite errno. That lstat only selects the error text:
    // the open has already failed.
    const int err = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(linked_folder_text(path));
    return fail(errno_text(err));
  }
  return Folder(path, std::move(fd));
}

Result<Folder> Folder::create(const fs::path& path) {
  // A bare name has an empty parent and "/" is its own parent; neither leaves anything to create
  // above it.
  if (path.has_parent_path() && path.parent_path() != path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  // mkdir never follows a link in the folder's place (it answers EEXIST);
  // open then tells a folder from a link.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno_text(errno));
  return open(path);
}

Result<Folder> Folder::holding(const fs::path& file) {
  return open(file.has_parent_path() ? file.parent_path() : fs::path("."));
}

Result<UniqueFd> Folder::create_file(const std::string& name, mode_t mode) const {
  // Without AT_REMOVEDIR this does not remove a folder, so a folder under that name ends the call
  // with an error.
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) return fail(errno_text(errno));
  UniqueFd fd(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return fail(errno_text(errno));
  return fd;
}

Result<void> Folder::rename(const std::string& from, const std::string& to) const {
  if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) return fail(errno_text(errno));
  return {};
}

void Folder::remove(const std::string& name) const { (void)::unlinkat(fd_.get(), name.c_str(), 0); }

namespace {
bool regular_at(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

bool Folder::holds_file(const std::string& name) const { return regular_at(fd_.get(), name); }

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    // A write may accept only part of the data: of 10 bytes with 4 taken, the next turn offers 6
    // from offset 4. An empty span succeeds without a write.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> Folder::write_file(const std::string& tmp, const std::string& name,
                                std::span<const std::uint8_t> bytes) const {
  // The steps sit in a lambda so that an early return from any of them still reaches the removal
  // of the temporary file below.
  auto written = [&]() -> Result<void> {
    VT_TRY(UniqueFd fd, create_file(tmp));
    VT_CHECK(write_all(fd.get(), bytes));
    // Closed by hand because close can report a late write error, which the destructor would drop.
    // release() comes first so the descriptor is not closed twice, and the rename happens only
    // after a successful close.
    if (::close(fd.release()) != 0) return fail(errno_text(errno));
    return rename(tmp, name);
  }();
  if (!written) remove(tmp);
  return written;
}

// ------------------------------------------------------------ PrivateFolder

Result<PrivateFolder> PrivateFolder::make(const Folder& parent, const std::string& prefix) {
  // mkdtemp through the descriptor's own entry in /proc: the folder is made
  // in the opened folder, whatever its path leads to meanwhile.
  std::string templ = "/proc/self/fd/" + std::to_string(parent.fd()) + "/" + prefix + "XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return fail(errno_text(errno));
  // mkdtemp has replaced the X characters in place, so "/proc/self/fd/5/tmpXXXXXX" might now end
  // in "tmpaB3xY9", the part kept here.
  std::string name = templ.substr(templ.rfind('/') + 1);
  UniqueFd self(::openat(parent.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A duplicate of its own lets this object outlive the Folder it was made from.
  UniqueFd up(::fcntl(parent.fd(), F_DUPFD_CLOEXEC, 0));
  if (!self || !up) {
    const int err = errno;
    (void)::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR);
    return fail(errno_text(err));
  }
  fs::path path = parent.path() / name;
  return PrivateFolder(std::move(up), std::move(name), std::move(path), std::move(self));
}

PrivateFolder::~PrivateFolder() {
  // A moved-from object holds no descriptor and must not delete the folder its successor now owns.
  if (!self_) return;
  // Only files are left here (the program writes files); a sub-folder would
  // keep the folder, which is then left rather than walked.
  const int fd = self_.release();
  // On success fdopendir takes over the descriptor and closedir closes it, hence the release
  // above; on failure it is still ours to close.
  if (DIR* dir = ::fdopendir(fd)) {
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    // Names are gathered before the first removal, since deleting entries during a readdir walk
    // can affect what it returns.
    for (const auto& n : names) (void)::unlinkat(::dirfd(dir), n.c_str(), 0);
    ::closedir(dir);
  } else {
    ::close(fd);
  }
  (void)::unlinkat(parent_.get(), name_.c_str(), AT_REMOVEDIR);
}

bool PrivateFolder::holds_file(const std::string& name) const { return regular_at(self_.get(), name); }

Result<void> PrivateFolder::move_out(const std::string& name, const std::string& to) const {
  if (::renameat(self_.get(), name.c_str(), parent_.get(), to.c_str()) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace vantel::core
