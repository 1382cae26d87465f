/*
 * Turns a local-file address and an optional Range header into a ready answer. The address is
 * decoded to a path, the scope opens and checks it, and the size read from the descriptor is what
 * the range is resolved against. The caller receives that same descriptor with the offset and
 * length to send.
 */
#include "host/file_response.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/mime.hpp"
#include "host/range.hpp"

namespace vantel::host {

namespace fs = std::filesystem;

core::Result<FileResponse> plan_file_response(std::string_view url,
                                              std::optional<std::string_view> range_header,
                                              const FileScope& scope, std::string_view allow_origin) {
  VT_TRY(std::string path, path_from_local_file_url(url));
  VT_TRY(auto opened, scope.open(path));
  UniqueFd fd = std::move(opened.fd);
  const fs::path& real = opened.real;
  struct stat st {};
  // Asking the descriptor, not the path, gives the size of the file that was opened even if the
  // name now points elsewhere.
  if (::fstat(fd.get(), &st) != 0) return core::fail("cannot open " + path + ": " + std::strerror(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);

  FileResponse out;
  out.content_type = std::string(mime_type(real.string()));
  out.headers = {{"Accept-Ranges", "bytes"},
                 {"Access-Control-Allow-Origin", std::string(allow_origin)},
                 {"X-Content-Type-Options", "nosniff"}};
  const RangeRequest range = parse_range(range_header, size);
  switch (range.kind) {
    case RangeKind::kUnsatisfiable:
      out.status = 416;
      out.reason = "Range Not Satisfiable";
      out.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
      return out;
    case RangeKind::kWhole:
      out.status = 200;
      out.reason = "OK";
      out.length = size;
      out.to_end = true;
      break;
    case RangeKind::kPartial: {
      ByteRange r = range.range;
      // In a 100 MiB file, "bytes=0-33554431" is cut to 0-16777215, while "bytes=0-" reaches the
      // last byte and is not cut. A partial range implies size > 0, so size - 1 cannot wrap.
      if (r.last != size - 1 && r.length() > kMaxBoundedSpan) r.last = r.first + kMaxBoundedSpan - 1;
      out.status = 206;
      out.reason = "Partial Content";
      out.offset = r.first;
      out.length = r.length();
      out.to_end = r.last == size - 1;
      out.headers.emplace_back("Content-Range", "bytes " + std::to_string(r.first) + "-" +
                                                    std::to_string(r.last) + "/" + std::to_string(size));
      break;
    }
  }
  out.file = std::move(fd);
  return out;
}

}  // namespace vantel::host
