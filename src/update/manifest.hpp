// The update manifest published by the web service:
// {version, notes, pub_date, platforms: {key: {url, signature}}} or a
// top-level url/signature.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vantel::update {

// The platform keys tried in order: the package kind first.
inline constexpr std::string_view kPlatformKeys[] = {"linux-x86_64-app", "linux-x86_64"};

struct Release {
  std::string version;
  std::string notes;  // empty when absent
  std::string date;   // pub_date, empty when absent
  std::string url;
  std::string signature;
};

core::Result<Release> read_manifest(const core::Json& manifest,
                                    std::span<const std::string_view> platform_keys = kPlatformKeys);

}  // namespace vantel::update
