/*
 * Decides by exact name whether a service may be called, against two constant lists, the second of
 * which counts only in test mode.
 */
#include "host/services.hpp"

#include <algorithm>
#include <array>

namespace vantel::host {

namespace {

// Keep the size equal to the number of names: too small does not compile, too large leaves empty
// names at the end, which an empty request would match.
constexpr std::array<std::string_view, 17> kServices{
    "secret.get",  "secret.set",      "secret.delete",    "dialog.open",  "fs.exists",
    "opener.open", "store.get",       "store.set",        "store.delete", "store.save",
    "app.version", "process.restart", "deeplink.current", "window.drag",  "window.toggle-maximize",
    "updater.check", "updater.download_and_install",
};

constexpr std::array<std::string_view, 1> kTestServices{"__test.emit"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return n.size() == name.size() && n == name; });
}

}  // namespace

// The span views a constant array that lives for the whole run, so callers may keep it.
std::span<const std::string_view> allowed_services() { return kServices; }
std::span<const std::string_view> test_services() { return kTestServices; }

bool service_allowed(std::string_view name, bool test_mode) {
  return listed(kServices, name) || (test_mode && listed(kTestServices, name));
}

std::string service_not_allowed(std::string_view name) {
  return "Service " + std::string(name) + " not allowed";
}

}  // namespace vantel::host
