// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vantel::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers, empty for a release
  std::string build;                    // ignored by the order
};

// Accepts one leading "v". Fails with "Version invalide : {}".
core::Result<Version> parse_version(std::string_view text);

// <0, 0 or >0, by semantic-version precedence (build metadata ignored).
int compare_versions(const Version& a, const Version& b);

// Whether `candidate` is newer than `current`; fails when either is not a version.
core::Result<bool> is_newer(std::string_view candidate, std::string_view current);

}  // namespace vantel::update
