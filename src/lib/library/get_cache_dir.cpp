/*
 * Finds or creates the default library folder and answers its path as JSON text.
 */
#include <system_error>

#include "core/paths.hpp"
#include "lib/library/library_commands.hpp"

namespace vantel::lib {

namespace fs = std::filesystem;

core::Result<fs::path> default_library_root() {
  auto base = core::pictures_dir();
  if (!base) {
    auto cache = core::app_cache_dir();
    if (!cache) return cache.error();
    base = *cache;
  }
  const fs::path root = *base / "VantelLibrary";
  std::error_code ec;
  // An existing folder is not an error here, so repeated calls give the same root; only a real
  // failure sets ec.
  fs::create_directories(root, ec);  // 0777 before the umask
  if (ec) return core::fail(ec.message());
  return root;
}

core::Answer get_cache_dir(core::Call&) {
  auto root = default_library_root();
  if (!root) return root.error();
  return core::Json(core::path_text(*root));
}

}  // namespace vantel::lib
