// Opening files that outside input names: descriptors held by a move-only
// owner, regular files opened without ever blocking on a named pipe, a socket
// or a device, the path a descriptor's file has now, and writing into a
// folder through its own descriptor without following any link.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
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

// What a write into a folder that is a symbolic link answers.
std::string linked_folder_text(const std::filesystem::path& folder);

// A folder opened as itself (O_DIRECTORY | O_NOFOLLOW): files in it are
// created, renamed and removed relative to its descriptor, so neither a link
// in place of the folder nor one planted under a file's name is followed.
// The folder's own path is followed as usual up to its last component (a
// library root may well be a link).
class Folder {
 public:
  // An existing folder. A link in its place is refused (linked_folder_text);
  // anything else that cannot be opened as a folder fails with the system's
  // text.
  static Result<Folder> open(const std::filesystem::path& path);
  // The same after making the folder and any missing parent (0777 before
  // the umask); an existing folder is fine.
  static Result<Folder> create(const std::filesystem::path& path);
  // The folder that holds `file` (a bare name: the working folder), opened.
  static Result<Folder> holding(const std::filesystem::path& file);

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // A new empty file `name` open for writing: whatever holds the name (a
  // left-over file, a link) is removed first, as itself, and the file is
  // made with O_CREAT | O_EXCL | O_NOFOLLOW.
  Result<UniqueFd> create_file(const std::string& name, mode_t mode = 0644) const;
  // Renames `from` over `to`, both in this folder, replacing what `to` was.
  Result<void> rename(const std::string& from, const std::string& to) const;
  // Removes the entry `name` as itself; a missing one is fine, any other
  // failure is ignored.
  void remove(const std::string& name) const;
  // `name` is a regular file here (a link is not followed).
  bool holds_file(const std::string& name) const;
  // Writes `bytes` under `tmp`, then renames it over `name`; on failure
  // the temporary file is removed.
  Result<void> write_file(const std::string& tmp, const std::string& name, std::span<const std::uint8_t> bytes) const;

 private:
  Folder(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
};

// Writes all of `bytes` to `fd` (EINTR retried); the system's text on failure.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);

// A fresh folder of our own (mkdtemp, mode 0700) inside an opened folder,
// for a program that writes by path: nobody else knows the name or may
// write there, so nothing is planted under the names it uses. What it wrote
// is moved into the parent folder with renameat; the folder goes, with
// whatever is left in it, when dropped.
class PrivateFolder {
 public:
  // Named `prefix` followed by six random characters.
  static Result<PrivateFolder> make(const Folder& parent, const std::string& prefix);
  ~PrivateFolder();
  PrivateFolder(PrivateFolder&& o) noexcept = default;
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  // The folder's path, for the program.
  const std::filesystem::path& path() const { return path_; }
  bool holds_file(const std::string& name) const;
  // Moves `name` from here over `to` in the parent folder.
  Result<void> move_out(const std::string& name, const std::string& to) const;

 private:
  PrivateFolder(UniqueFd parent, std::string name, std::filesystem::path path, UniqueFd self)
      : parent_(std::move(parent)), name_(std::move(name)), path_(std::move(path)), self_(std::move(self)) {}
  UniqueFd parent_;
  std::string name_;
  std::filesystem::path path_;
  UniqueFd self_;
};

}  // namespace vantel::core
