/*
 * Opens regular files by path and reports the path behind an open descriptor. The type is checked
 * before opening, so that devices and pipes are not opened, and again on the descriptor, because
 * the path may have changed in between. UniqueFd closes the descriptor on each early return.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace vantel::core {

namespace fs = std::filesystem;

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

std::string errno_text(int err) { return std::strerror(err); }

Result<void> check_regular_file(const fs::path& path, FinalLink link) {
  struct stat st {};
  // lstat sees the link itself, which stat would silently follow.
  if (::lstat(path.c_str(), &st) != 0) return fail(errno_text(errno));
  if (S_ISLNK(st.st_mode)) {
    // ELOOP is also what open gives for a final link under O_NOFOLLOW, so both checks report the
    // same text.
    if (link == FinalLink::kRefuse) return fail(errno_text(ELOOP));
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
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularFile);
  // Clears just O_NONBLOCK and keeps the other status flags.
  const int now = ::fcntl(fd.get(), F_GETFL);
  if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return fail(errno_text(errno));
  return fd;
}

Result<fs::path> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n < 0) return fail(errno_text(errno));
  // readlink cuts long targets without an error, so a full buffer counts as too long.
  if (n >= PATH_MAX) return fail(errno_text(ENAMETOOLONG));
  fs::path p(std::string(buf, static_cast<std::size_t>(n)));
  // An unlinked file reads "/old/path (deleted)"; other descriptors
  // ("pipe:[…]", "anon_inode:…") have no path at all.
  if (!p.is_absolute() || p.native().ends_with(" (deleted)")) return fail("the file has no path");
  return p;
}

}  // namespace vantel::core
