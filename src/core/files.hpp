// Opening files that outside input names: descriptors held by a move-only
// owner, regular files opened without ever blocking on a named pipe, a socket
// or a device, and the path a descriptor's file has now.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "core/result.hpp"

namespace vantel::core {

// An open file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// What a pipe, socket, device or folder given as a source reads as.
inline constexpr const char* kNotRegularFile =
    "the source path is neither a regular file nor a symlink to a regular file";

enum class FinalLink { kFollow, kRefuse };

// Whether `path` names a regular file (through a final link with kFollow),
// read from its metadata without opening it: kNotRegularFile for anything
// else, the system's text when it cannot be read.
Result<void> check_regular_file(const std::filesystem::path& path, FinalLink link = FinalLink::kFollow);

// Opens a regular file for reading: checked first as above, then opened
// with O_NONBLOCK (a file swapped for a pipe meanwhile cannot block the open)
// and O_NOFOLLOW with kRefuse, checked again on the descriptor and set back
// to blocking reads.
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, FinalLink link = FinalLink::kFollow);

// The absolute path of the file open on `fd`, as the kernel has it now
// (every link resolved); fails when the file has no path any more.
Result<std::filesystem::path> descriptor_path(int fd);

// The system's text for an errno value.
std::string errno_text(int err);

}  // namespace vantel::core
