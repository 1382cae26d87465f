// The upload engine: one object into one destination, from a local file
// (single PUT up to 64 MiB, multipart above, size checked afterwards) or
// relayed from another destination.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"
#include "s3/client.hpp"

namespace vantel::s3 {

inline constexpr std::uint64_t kSingleUploadLimit = 64ULL * 1024 * 1024;
inline constexpr std::uint64_t kMinPartSize = 16ULL * 1024 * 1024;
inline constexpr std::uint64_t kPartCountDivisor = 9000;

// The larger of 16 MiB and size / 9,000 rounded up.
std::uint64_t part_size_for(std::uint64_t size);

using Progress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// Where the parts of a multipart upload come from, one part at a time.
class PartSource {
 public:
  // An open local file, read from its current position.
  static core::Result<PartSource> from_file(const std::filesystem::path& path, std::uint64_t part_size);
  // The body of a GetObject answer.
  static PartSource from_stream(std::unique_ptr<detail::BodyStream> body, std::uint64_t part_size);

  PartSource(PartSource&&) noexcept;
  PartSource& operator=(PartSource&&) noexcept;
  ~PartSource();

  // The next part; empty once the source is exhausted.
  core::Result<std::string> next_part();

 private:
  PartSource() = default;
  std::uint64_t part_size_ = 0;
  int fd_ = -1;
  std::unique_ptr<detail::BodyStream> stream_;
  std::string pending_;
};

core::Result<void> upload_file_with_progress(const Client& client, std::string_view bucket,
                                             std::string_view key, const std::filesystem::path& path,
                                             const Progress& progress);
core::Result<void> upload_file(const Client& client, std::string_view bucket, std::string_view key,
                               const std::filesystem::path& path);
core::Result<void> multipart_upload(const Client& client, std::string_view bucket, std::string_view key,
                                    PartSource& source, std::uint64_t total, const Progress& progress);
core::Result<void> relay_object(const Client& source, std::string_view source_bucket, const Client& dest,
                                std::string_view dest_bucket, std::string_view key);

}  // namespace vantel::s3
