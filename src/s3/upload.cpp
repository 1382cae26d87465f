/*
 * Moves one object into a bucket, from a local file or straight from another destination, choosing
 * by size between a single request and a multipart upload. PartSource hides whether bytes come
 * from a file descriptor or a network stream, so multipart_upload runs one loop for both: create,
 * send parts in order, then complete, or abort when a part fails. A local file is measured first,
 * and that size picks the route, sets the part size and is compared with what the destination
 * reports at the end. A relayed object is routed by the length its source announces.
 */
#include "s3/upload.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/log.hpp"

namespace vantel::s3 {

namespace fs = std::filesystem;

// Keeps the part count at 9,000 or below, under S3's limit of 10,000. A 200 GiB object
// (214,748,364,800 bytes) divides to 23,860,929 with a remainder, so parts are 23,860,930 bytes;
// an object just over 64 MiB gets the 16 MiB minimum and five parts.
std::uint64_t part_size_for(std::uint64_t size) {
  const std::uint64_t by_count = size / kPartCountDivisor + (size % kPartCountDivisor != 0 ? 1 : 0);
  return std::max(kMinPartSize, by_count);
}

core::Result<PartSource> PartSource::from_file(const fs::path& path, std::uint64_t part_size) {
  // The descriptor passes to the PartSource below, whose destructor closes it. O_CLOEXEC keeps it
  // from leaking into a program started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return core::fail(std::strerror(errno) + std::string(" (os error ") + std::to_string(errno) + ")");
  PartSource s;
  s.fd_ = fd;
  s.part_size_ = part_size;
  return s;
}

PartSource PartSource::from_stream(std::unique_ptr<detail::BodyStream> body, std::uint64_t part_size) {
  PartSource s;
  s.stream_ = std::move(body);
  s.part_size_ = part_size;
  return s;
}

// The moved-from source is left with fd_ at -1, so its destructor does not close the descriptor
// the new owner is reading.
PartSource::PartSource(PartSource&& o) noexcept
    : part_size_(o.part_size_),
      fd_(std::exchange(o.fd_, -1)),
      stream_(std::move(o.stream_)),
      pending_(std::move(o.pending_)) {}

PartSource& PartSource::operator=(PartSource&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far must be closed before it is overwritten, or it would leak; the
    // self-assignment test above keeps this from closing the one being kept.
    if (fd_ >= 0) ::close(fd_);
    part_size_ = o.part_size_;
    fd_ = std::exchange(o.fd_, -1);
    stream_ = std::move(o.stream_);
    pending_ = std::move(o.pending_);
  }
  return *this;
}

PartSource::~PartSource() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<std::string> PartSource::next_part() {
  std::string part;
  if (fd_ >= 0) {
    part.resize(part_size_);
    std::size_t got = 0;
    // read() may return fewer bytes than asked for, so the loop goes on until the part is full or
    // the file ends; a short part before the end could fall below S3's minimum part size.
    while (got < part.size()) {
      const ssize_t n = ::read(fd_, part.data() + got, part.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return core::fail(std::strerror(errno) + std::string(" (os error ") + std::to_string(errno) + ")");
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Cuts the buffer to what was read: the last part may be short, and at end of file it becomes
    // the empty string that ends the upload loop.
    part.resize(got);
    return part;
  }
  if (!stream_) return part;
  // Starts with the bytes left over from the previous call, which precede anything still in the
  // stream.
  part = std::move(pending_);
  pending_.clear();
  while (part.size() < part_size_) {
    auto chunk = stream_->next_chunk();
    if (!chunk) return core::fail("streaming error");
    if (!*chunk) break;
    part += **chunk;
  }
  // Chunks do not line up with parts. With a part size of 10, chunks of 6 and 7 bytes give 13: ten
  // are returned and three wait in pending_ for the next call.
  if (part.size() > part_size_) {
    pending_ = part.substr(part_size_);
    part.resize(part_size_);
  }
  return part;
}

core::Result<void> multipart_upload(const Client& client, std::string_view bucket, std::string_view key,
                                    PartSource& source, std::uint64_t total, const Progress& progress) {
  const std::string type = content_type_for(key);
  auto created = client.create_multipart_upload(bucket, key, type);
  if (!created)
    return core::fail("multipart create " + std::string(key) + " failed: " + created.error_text());
  const std::string upload_id = *created;
  if (upload_id.empty()) return core::fail("multipart: no upload id");

  std::vector<CompletedPart> parts;
  // Grouped in a lambda so that a read error, a refused part and a length mismatch all return to
  // one place, where the upload is aborted.
  auto parts_phase = [&]() -> core::Result<void> {
    std::uint64_t sent = 0;
    for (std::int32_t number = 1;; ++number) {
      VT_TRY(const std::string part, source.next_part());
      if (part.empty()) break;
      auto etag = client.upload_part(bucket, key, upload_id, number, part);
      if (!etag)
        return core::fail("part " + std::to_string(number) + " of " + std::string(key) +
                          " failed: " + etag.error_text());
      // Part numbers start at 1 and rise with the loop, so the list is already in the ascending
      // order S3 requires on completion.
      parts.push_back(CompletedPart{*etag, number});
      sent += part.size();
      if (progress) progress(sent, total);
    }
    // Catches a file that changed size after it was measured, or a stream that ended early, before
    // completion could publish a wrong object.
    if (sent != total)
      return core::fail("multipart " + std::string(key) + ": read " + std::to_string(sent) +
                        " bytes, expected " + std::to_string(total));
    return {};
  };
  if (auto r = parts_phase(); !r) {
    core::s3_log().error("[multipart_upload] {} failed, aborting: {}", key, r.error_text());
    (void)client.abort_multipart_upload(bucket, key, upload_id);
    return r;
  }
  // A failed completion is not aborted: the service may still complete it.
  if (auto r = client.complete_multipart_upload(bucket, key, upload_id, parts); !r)
    return core::fail("multipart complete " + std::string(key) + " failed: " + r.error_text());
  return {};
}

core::Result<void> upload_file_with_progress(const Client& client, std::string_view bucket,
                                             std::string_view key, const fs::path& path,
                                             const Progress& progress) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return core::fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");

  if (size <= kSingleUploadLimit) {
    // Reports an unreadable file with its system error before any request is made.
    if (::access(path.c_str(), R_OK) != 0)
      return core::fail(std::strerror(errno) + std::string(" (os error ") + std::to_string(errno) + ")");
    auto put = client.put_object_file(bucket, key, content_type_for(key), detail::FileSlice{path, 0, size});
    if (!put) {
      core::s3_log().error("[upload_file] put {} failed: {}", key, put.error_text());
      return put.error();
    }
    if (progress) progress(size, size);
  } else {
    VT_TRY(auto source, PartSource::from_file(path, part_size_for(size)));
    VT_CHECK(multipart_upload(client, bucket, key, source, size, progress));
  }

  // Both routes end here, so success means that the destination reports an object of exactly the
  // measured size.
  const auto stored = head_object_size(client, bucket, key);
  if (!stored)
    return core::fail("upload verification failed for " + std::string(key) + ": object not found after PUT");
  if (*stored != size)
    return core::fail("upload verification failed for " + std::string(key) + ": stored " +
                      std::to_string(*stored) + " bytes, expected " + std::to_string(size));
  return {};
}

core::Result<void> upload_file(const Client& client, std::string_view bucket, std::string_view key,
                               const fs::path& path) {
  return upload_file_with_progress(client, bucket, key, path, Progress{});
}

core::Result<void> relay_object(const Client& source, std::string_view source_bucket, const Client& dest,
                                std::string_view dest_bucket, std::string_view key) {
  auto got = source.get_object(source_bucket, key);
  if (!got) {
    core::s3_log().error("[relay_object] get {} failed: {}", key, got.error_text());
    return got.error();
  }
  // A missing, zero or negative length becomes 0, which leads to the buffered route below, where
  // the bytes are counted as they arrive.
  const std::uint64_t size =
      got->content_length && *got->content_length > 0 ? static_cast<std::uint64_t>(*got->content_length) : 0;
  if (size > kSingleUploadLimit) {
    auto parts = PartSource::from_stream(std::move(got->body), part_size_for(size));
    return multipart_upload(dest, dest_bucket, key, parts, size, Progress{});
  }
  // Held whole in memory, so never more than one single upload's worth,
  // whatever the source sends without announcing a length.
  std::string body;
  for (;;) {
    auto chunk = got->body->next_chunk();
    if (!chunk) return core::fail("streaming error");
    if (!*chunk) break;
    body += **chunk;
    if (body.size() > kSingleUploadLimit)
      return core::fail("relay " + std::string(key) + ": the source sent more than " +
                        std::to_string(kSingleUploadLimit) + " bytes without announcing its length; copy stopped");
  }
  auto put = dest.put_object(dest_bucket, key, content_type_for(key), body);
  if (!put) {
    core::s3_log().error("[relay_object] put {} failed: {}", key, put.error_text());
    return put.error();
  }
  return {};
}

}  // namespace vantel::s3
