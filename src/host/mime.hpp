// Content types by file extension for the interface files and local files.
#pragma once

#include <string_view>

namespace vantel::host {

// The type for `path`'s extension (any case); "application/octet-stream"
// for an extension not in the table.
std::string_view mime_type(std::string_view path);

}  // namespace vantel::host
