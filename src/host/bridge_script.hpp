// The page script injected at document start into the app origin's top frame.
#pragma once

#include <optional>
#include <string>

namespace vantel::host {

// The script defining window.__VANTEL2__ with the given base address and
// version. With `media_base`, media elements given a local-file address
// load it from media_base + the encoded path instead.
std::string bridge_script(const std::optional<std::string>& api_base, const std::string& version,
                          const std::optional<std::string>& media_base = std::nullopt);

}  // namespace vantel::host
