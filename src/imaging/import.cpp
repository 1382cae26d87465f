/*
 * Brings one photo or video into the library. prepare_image picks the id and makes the item
 * folder, then import_into copies the original and reads its properties from that copy. The
 * extension alone decides between the photo path and the video probe. Every failure after the
 * folder exists, thrown or returned, comes back to prepare_image, which removes the folder, so a
 * failed import is not left half done.
 */
#include "imaging/import.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/files.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "imaging/heic.hpp"
#include "imaging/image_header.hpp"
#include "video/driver.hpp"
#include "video/names.hpp"

namespace vantel::imaging {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The text form of a UUID is 36 characters plus the closing zero, hence 37.
std::string new_media_id() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

core::Error errno_error(int err) { return core::fail(std::strerror(err)); }

// Copies `from` to the new file `name` of `folder` and answers the bytes
// written. The kernel copies (copy_file_range), falling back to read/write.
core::Result<std::uint64_t> copy_original(const fs::path& from, const core::Folder& folder, const std::string& name) {
  // Folders, devices, sockets and pipes are not photos: refused before they
  // are opened (opening a pipe waits for a writer, a device can be read for
  // ever), and opened without blocking should one be swapped in meanwhile.
  VT_TRY(core::UniqueFd in, core::open_regular_file(from, core::FinalLink::kFollow));
  VT_TRY(core::UniqueFd out, folder.create_file(name));

  std::uint64_t total = 0;
  bool kernel_copy = true;
  std::vector<char> buf;
  for (;;) {
    if (kernel_copy) {
      // The null offsets make the kernel advance both files' own positions. That lets the
      // read/write fallback carry on after a partial kernel copy without seeking. One call moves
      // at most 1 GiB, so large files take several rounds.
      const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (n > 0) {
        total += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR) continue;
      // These codes mean the kernel cannot copy between these two files; others, such as a full
      // disk, end the import.
      if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
        return errno_error(errno);
      kernel_copy = false;  // not offered here: plain reads and writes from where it stopped
    }
    if (buf.empty()) buf.resize(1 << 20);
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error(errno);
    if (n == 0) break;
    // A write may take fewer bytes than offered: if 600 of 1000 are taken, the next round writes
    // the remaining 400 from offset 600.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno_error(errno);
      done += w;
    }
    total += static_cast<std::uint64_t>(n);
  }
  // Closed by hand because close can report a write error that came late, which the owner's
  // destructor could not pass on. release() gives up ownership first, so the descriptor is not
  // closed twice.
  if (::close(out.release()) != 0) return errno_error(errno);
  return total;
}

// Logs the time since the start of the import, not the length of each step.
class Steps {
 public:
  explicit Steps(Clock::time_point start) : start_(start) {}
  void log(const char* step) const {
    core::imaging_log().info("[prepare_image] +{:.2f}s — {}", seconds_since(start_), step);
  }

 private:
  Clock::time_point start_;
};

struct PhotoInfo {
  Dimensions size;
  ExifData exif;
};

// A HEIF is converted first, and the JPEG stays in the item folder after a successful import. Its
// size is that of the already turned pixels, whereas the other formats give the header's size,
// before EXIF orientation. A photo with an unsupported extension fails here, after the copy.
core::Result<PhotoInfo> read_photo(const fs::path& source, const core::Folder& folder, const std::string& format,
                                   const Steps& steps) {
  if (format == "heic" || format == "heif") {
    const fs::path converted = folder.path() / "_heic_converted.jpg";
    VT_CHECK(convert_heic_to_jpeg(source, converted));
    steps.log("HEIC→JPEG conversion (libheif)");
    VT_TRY(auto size, jpeg_file_dimensions(converted));
    PhotoInfo info{size, extract_exif(converted)};
    steps.log("HEIC dimensions + EXIF");
    return info;
  }
  VT_TRY(auto size, header_dimensions(source, format));
  PhotoInfo info{size, extract_exif(source)};
  steps.log("dimensions + EXIF");
  return info;
}

// Takes `r` with its names, format and id filled in and returns it completed. The copy must come
// first, since both branches read `original`.
core::Result<ImportResult> import_into(const fs::path& source, const core::Folder& folder, ImportResult r,
                                       bool is_video, Clock::time_point start) {
  const std::string name = "original." + r.format;
  const fs::path original = folder.path() / name;
  VT_TRY(r.file_size_bytes, copy_original(source, folder, name));
  if (!is_video) {
    const Steps steps(start);
    steps.log("copy original");
    // Read from the copy: the bytes just checked and copied, in a file of
    // our own that nobody can swap for a pipe or another file meanwhile.
    VT_TRY(auto info, read_photo(original, folder, r.format, steps));
    r.width = info.size.width;
    r.height = info.size.height;
    r.exif = std::move(info.exif);
    r.media_type = "photo";
    core::imaging_log().info("[prepare_image] Done: {} in {:.2f}s ({}x{}, {} bytes)", r.original_filename,
                             seconds_since(start), r.width, r.height, r.file_size_bytes);
    return r;
  }
  VT_TRY(auto meta, video::probe(original));
  r.width = meta.width;
  r.height = meta.height;
  r.media_type = "video";
  r.duration_ms = meta.duration_ms;
  r.video_codec = meta.codec;
  // The shorter side is used, so 1920x1080 and 1080x1920 both ask for the ladder of 1080.
  r.video_renditions = video::ladder(std::min(meta.width, meta.height));
  r.exif.camera_make = meta.make;
  r.exif.camera_model = meta.model;
  r.exif.date_taken = meta.creation_time;
  if (meta.location) {
    r.exif.gps_lat = meta.location->first;
    r.exif.gps_lon = meta.location->second;
  }
  core::imaging_log().info("[prepare_video] Done: {} in {:.2f}s ({}x{}, {} ms, {}, {} bytes)",
                           r.original_filename, seconds_since(start), r.width, r.height, meta.duration_ms,
                           meta.codec, r.file_size_bytes);
  return r;
}

}  // namespace

std::optional<std::string> last_component(const fs::path& source) {
  std::optional<fs::path> last;
  // A trailing separator shows up as an empty last part: /a/b/ gives a, b and an empty part, so b
  // is kept. For a/.. the last part is "..", which names no file.
  for (const auto& part : source.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (!last || *last == "..") return std::nullopt;
  return last->native();
}

// IMG.JPG gives jpg, a.tar.gz gives gz, and both .hidden and a name ending in its dot give an
// empty string.
std::string extension_of(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  // g_utf8_strdown needs valid UTF-8, which a file name need not be, so the text is repaired
  // first.
  const std::string ext = core::lossy_utf8(std::string_view(name).substr(dot + 1));
  gchar* lower = g_utf8_strdown(ext.c_str(), static_cast<gssize>(ext.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

// All keys are present in each answer; the duration, renditions and codec of a photo are null.
core::Json ImportResult::to_json() const {
  core::Json j = core::Json::object();
  j["uuid"] = uuid;
  j["originalFilename"] = original_filename;
  j["format"] = format;
  j["width"] = width;
  j["height"] = height;
  j["fileSizeBytes"] = file_size_bytes;
  j["exif"] = exif.to_json();
  j["mediaType"] = media_type;
  j["durationMs"] = duration_ms ? core::Json(*duration_ms) : core::Json(nullptr);
  j["videoRenditions"] = video_renditions ? core::Json(*video_renditions) : core::Json(nullptr);
  j["videoCodec"] = video_codec ? core::Json(*video_codec) : core::Json(nullptr);
  return j;
}

core::Json FailedImport::to_json() const {
  core::Json j = core::Json::object();
  j["path"] = path;
  j["error"] = error;
  return j;
}

core::Result<ImportResult> prepare_image(const fs::path& source, const fs::path& root) {
  const auto start = Clock::now();
  const auto name = last_component(source);
  if (!name) return core::fail("Invalid filename");

  ImportResult r;
  r.original_filename = core::lossy_utf8(*name);
  r.format = extension_of(*name);
  const bool is_video = video::is_video_ext(r.format);
  r.uuid = new_media_id();
  if (!is_video)
    core::imaging_log().info("[prepare_image] Starting: {} (uuid={})", r.original_filename, r.uuid);

  const fs::path path = root / r.uuid;
  VT_TRY(const auto folder, core::Folder::create(path));

  // Copied now because `r` is moved into import_into, and the error text still needs the name.
  const std::string display = r.original_filename;
  core::Result<ImportResult> done = core::fail("");
  // Exceptions become ordinary failures here so that they also reach the folder removal below.
  try {
    done = import_into(source, folder, std::move(r), is_video, start);
  } catch (const std::exception& e) {
    done = core::fail(e.what());
  } catch (...) {
    done = core::fail("unexpected failure");
  }
  if (!done) {
    std::error_code ec;
    // The error code keeps a failed removal from throwing; the reason reported stays that of the
    // import.
    fs::remove_all(path, ec);
    return core::fail(display + ": " + done.error_text());
  }
  return done;
}

}  // namespace vantel::imaging
