// What a local-file address answers: the file checked against the scope,
// opened, and the status, headers and byte span of the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "host/scope.hpp"

namespace vantel::host {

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
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct FileResponse {
  int status = 200;  // 200, 206 or 416
  std::string reason;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  UniqueFd file;             // open on the file (not for 416)
  std::uint64_t offset = 0;  // first byte sent
  std::uint64_t length = 0;  // bytes sent
  bool to_end = false;       // the span runs to the end of the file
};

// A bounded range is answered up to this many bytes; Content-Range tells
// the reader what was sent and it asks again for the rest.
inline constexpr std::uint64_t kMaxBoundedSpan = 16ull << 20;

// `allow_origin` goes in Access-Control-Allow-Origin. Fails with the reason
// for an address that is malformed, outside the scope or not a readable file.
core::Result<FileResponse> plan_file_response(std::string_view url,
                                              std::optional<std::string_view> range_header,
                                              const FileScope& scope, std::string_view allow_origin);

}  // namespace vantel::host
