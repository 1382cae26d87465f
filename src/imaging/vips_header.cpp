/*
 * Reads size and EXIF from an image file through a libvips loader named by the caller, without
 * asking for pixels. `vips_header` sets libvips up, then runs `read_header` under
 * `with_own_vips_errors`, which may run it a second time alone if it failed. Each failure
 * therefore goes through `take_vips_error`, which both builds the message and marks libvips' text
 * as taken. Warnings reach that message through a per-thread string filled by the log handler.
 */
#include "imaging/vips_header.hpp"

#include <vips/vips.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/log.hpp"
#include "imaging/variant_image.hpp"
#include "imaging/vips_errors.hpp"

namespace vantel::imaging::detail {

namespace {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
using OperationRef = std::unique_ptr<VipsOperation, GObjectUnref>;
using ImageRef = std::unique_ptr<VipsImage, GObjectUnref>;

// The last libvips warning of this thread: some loaders say why they
// refuse a file only through a warning.
thread_local std::string t_last_warning;

// Keeps only the latest warning, on the thread that raised it.
void on_vips_warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  t_last_warning = message != nullptr ? message : "";
  core::imaging_log().warn("[vips] {}", t_last_warning);
}

core::Result<void> ensure_vips_with_warnings() {
  VT_CHECK(ensure_vips());
  static std::once_flag once;
  // The handler is process-wide, so it is installed once however many threads arrive here
  // together.
  std::call_once(once, [] { g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, on_vips_warning, nullptr); });
  return {};
}

// libvips' message for the failed load, its lines joined by "; ".
std::string take_vips_error(const char* loader) {
  // Taking the text also raises the thread's count, the sign by which `with_own_vips_errors` knows
  // to try again alone.
  const std::string raw = take_vips_text();
  std::string s;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\n', start);
    if (end == std::string::npos) end = raw.size();
    // Empty lines are dropped: "a\n\nb\n" becomes "a; b".
    if (end > start) s += (s.empty() ? "" : "; ") + raw.substr(start, end - start);
    start = end + 1;
  }
  if (s.empty() && !t_last_warning.empty()) s = std::string(loader) + ": " + t_last_warning;
  if (s.empty()) s = std::string(loader) + ": unable to read the file header";
  return s;
}

core::Result<VipsHeader> read_header(const std::filesystem::path& path, const char* loader) {
  // Built directly rather than through the operation cache, so a file that
  // changed on disk is read again.
  t_last_warning.clear();
  // The warning is cleared just before, so that one from an earlier file, or from the first of two
  // tries, cannot explain this failure.
  OperationRef op(vips_operation_new(loader));
  if (!op) return core::fail(take_vips_error(loader));
  if (vips_object_set(VIPS_OBJECT(op.get()), "filename", path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL,
                      nullptr) != 0 ||
      vips_object_build(VIPS_OBJECT(op.get())) != 0) {
    // A failed build can leave outputs set, and each holds a reference that unreferencing the
    // operation alone would not release.
    vips_object_unref_outputs(VIPS_OBJECT(op.get()));
    return core::fail(take_vips_error(loader));
  }
  VipsImage* raw = nullptr;
  // `g_object_get` hands over a new reference, so the image outlives the operation's outputs
  // released next; `ImageRef` gives it back.
  g_object_get(op.get(), "out", &raw, nullptr);
  vips_object_unref_outputs(VIPS_OBJECT(op.get()));
  ImageRef image(raw);
  if (!image) return core::fail(take_vips_error(loader));

  VipsHeader header;
  header.width = static_cast<std::uint32_t>(vips_image_get_width(image.get()));
  header.height = static_cast<std::uint32_t>(vips_image_get_height(image.get()));
  // Asked first because fetching an absent field would add to libvips' error text.
  if (vips_image_get_typeof(image.get(), VIPS_META_EXIF_NAME) != 0) {
    const void* data = nullptr;
    size_t size = 0;
    if (vips_image_get_blob(image.get(), VIPS_META_EXIF_NAME, &data, &size) == 0 && data != nullptr &&
        size > 0) {
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      // Copied, since the blob belongs to the image, which is released on return.
      header.exif.emplace(bytes, bytes + size);
    }
  }
  return header;
}

}  // namespace

core::Result<VipsHeader> vips_header(const std::filesystem::path& path, const char* loader) {
  VT_CHECK(ensure_vips_with_warnings());
  return with_own_vips_errors([&] { return read_header(path, loader); });
}

}  // namespace vantel::imaging::detail
