// download_from_s3: one stored file of one item back into the item's folder,
// streamed into "<name>.tmp" beside it and renamed into place once complete.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/args.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/runtime.hpp"
#include "s3/client.hpp"
#include "s3/commands.hpp"
#include "s3/keys.hpp"
#include "s3/records.hpp"

namespace vantel::s3 {

namespace fs = std::filesystem;

namespace {

// Validates the names and prefix before they become part of a path or key, requests the object,
// then writes it to disk one chunk at a time instead of holding the whole file in memory.
// stream_into() must see the regular end of the body, flush and close before it renames, so the
// final name never stands for a partly received file. System errors take one form, "text (os error
// N)", whether they come from errno or an error_code.
std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// One plain file name of an item folder.
core::Result<void> check_file_name(const std::string& name) {
  // The explicit length 3 keeps the NUL byte in the search set; a plain literal would end before
  // it. Two dots are refused anywhere, so "a..b.jpg" fails as well.
  if (name.empty() || name == "." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
      name.find("..") != std::string::npos || core::has_control_char(name))
    return core::fail("Nom de fichier invalide : " + name);
  return {};
}

class OutFile {
 public:
  explicit OutFile(int fd) : fd_(fd) {}
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  core::Result<void> write_all(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return core::fail(os_error_text(errno));
      }
      // write() may take only part of the data; the loop goes on from the first byte not yet
      // written.
      at += static_cast<std::size_t>(n);
    }
    return {};
  }
  // Flushes to the disk and closes; the file is complete once this succeeds.
  core::Result<void> finish() {
    if (::fsync(fd_) != 0) return core::fail(os_error_text(errno));
    const int fd = fd_;
    // Given up before close(), so the destructor cannot close the same number again, even when
    // close() reports an error. If fsync() failed, the destructor still closes it.
    fd_ = -1;
    if (::close(fd) != 0) return core::fail(os_error_text(errno));
    return {};
  }

 private:
  int fd_;
};

// From the creation of the temporary file on: any failure removes it. Both
// names are taken in the item folder's own descriptor: a link planted under
// either is replaced, never written through.
core::Result<void> stream_into(detail::BodyStream& body, const core::Folder& folder, const std::string& tmp,
                               const std::string& name) {
  VT_TRY(core::UniqueFd fd, core::run_blocking([&] { return folder.create_file(tmp); }));
  OutFile out(fd.release());
  for (;;) {
    auto chunk = body.next_chunk();
    if (!chunk) return core::fail("streaming error");
    if (!*chunk) break;
    VT_CHECK(out.write_all(**chunk));
  }
  VT_CHECK(out.finish());
  return folder.rename(tmp, name);
}

}  // namespace

core::Answer download_from_s3(core::Call& call) {
  VT_TRY(const auto uuid, call.args.get<std::string>("uuid"));
  VT_TRY(const auto variant, call.args.get<std::string>("variant"));
  VT_TRY(const auto dest_dir, call.args.get<std::string>("destDir"));
  VT_TRY(const auto config, call.args.get<S3Config>("s3Config"));
  VT_TRY(const auto account_prefix, call.args.get<std::string>("accountPrefix"));
  VT_TRY(const auto version, call.args.get<std::uint32_t>("version"));
  VT_CHECK(core::check_media_id(uuid));
  VT_TRY(const auto root, core::check_dest_dir(dest_dir));
  VT_CHECK(check_file_name(variant));
  VT_CHECK(check_account_prefix(account_prefix));

  VT_TRY(const ClientPtr client, create_client(config));
  const std::string key = object_key(account_prefix, uuid, version, variant);
  // A link in the item folder's place is refused.
  VT_TRY(const auto folder, core::Folder::create(root / uuid));

  auto got = client->get_object(config.bucket, key);
  if (!got) return core::fail("S3 download failed: " + got.error_text());

  const std::string tmp = variant + ".tmp";
  auto done = stream_into(*got->body, folder, tmp, variant);
  if (!done) {
    folder.remove(tmp);
    return done.error();
  }
  return core::Json(core::path_text(folder.path() / variant));
}

}  // namespace vantel::s3
