// What a local-file address answers: the file opened (a final link is not
// followed), the path of what was opened checked against the scope, and the
// status, headers and byte span of the answer, served from that descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"
#include "host/scope.hpp"

namespace vantel::host {

using core::UniqueFd;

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
