// The framework services the page may call by name (the capability): any
// other name is refused before anything runs.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vantel::host {

std::span<const std::string_view> allowed_services();
// The test-only services, callable only when the host runs with VANTEL2_TEST=1.
std::span<const std::string_view> test_services();

bool service_allowed(std::string_view name, bool test_mode);
// "Service {} not allowed": the refusal of a name outside the capability.
std::string service_not_allowed(std::string_view name);

}  // namespace vantel::host
