/*
 * Asks GLib for the user's folders, adds kAppId to the cache and data ones, and turns an unset or
 * empty answer into an error instead of a path.
 */
#include "core/paths.hpp"

#include <glib.h>
#include <unistd.h>

#include <climits>

namespace vantel::core {

namespace fs = std::filesystem;

Result<fs::path> pictures_dir() {
  // GLib caches these folders, so without the reload a change made while running would go unseen.
  g_reload_user_special_dirs_cache();
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (dir == nullptr || *dir == '\0') return fail("unknown path: the Pictures folder is not set");
  return fs::path(dir);
}

Result<fs::path> app_cache_dir() {
  const char* dir = g_get_user_cache_dir();
  if (dir == nullptr || *dir == '\0') return fail("unknown path: no cache folder");
  return fs::path(dir) / kAppId;
}

Result<fs::path> app_data_dir() {
  const char* dir = g_get_user_data_dir();
  if (dir == nullptr || *dir == '\0') return fail("unknown path: no data folder");
  return fs::path(dir) / kAppId;
}

fs::path executable_path() {
  static const fs::path exe = [] {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the length n delimits the text. A failure gives an
    // empty path, which is cached as well.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? fs::path(std::string(buf, static_cast<std::size_t>(n))) : fs::path();
  }();
  return exe;
}

fs::path resource_dir() { return executable_path().parent_path(); }

std::string lossy_utf8(std::string_view bytes) {
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

}  // namespace vantel::core
