// The page script injected at document start into the app origin's top frame.
#pragma once

#include <optional>
#include <string>

namespace vantel::host {

// The script defining window.__VANTEL2__ with the given base address and version.
std::string bridge_script(const std::optional<std::string>& api_base, const std::string& version);

}  // namespace vantel::host
