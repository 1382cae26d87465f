/*
 * Turns image files into upright, resized 8-bit RGB and writes it as JPEG, with libvips doing the
 * decoding. Loading, turning and resizing on a VipsRef mostly build a pipeline; the pixels are
 * computed when render_rgb walks the result, so a damaged file can pass load_image and fail there.
 * Pixels already in an RgbImage take a shorter path that tries fast_resize and falls back to
 * libvips. Failed libvips calls go through vips_failure, which empties libvips' error text into
 * the returned error. The functions that create images from files or buffers first call
 * ensure_vips.
 */
#include "imaging/variant_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>
#include <vips/vector.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "imaging/fast_resize.hpp"
#include "imaging/pixel_limit.hpp"
#include "imaging/vips_errors.hpp"

namespace vantel::imaging {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- VipsRef

VipsRef::~VipsRef() {
  if (image_ != nullptr) g_object_unref(image_);
}

VipsRef& VipsRef::operator=(VipsRef&& o) noexcept {
  // Assigning a handle to itself must do nothing: without the test the image would be released and
  // the handle left pointing at it.
  if (this != &o) {
    if (image_ != nullptr) g_object_unref(image_);
    image_ = std::exchange(o.image_, nullptr);
  }
  return *this;
}

int VipsRef::width() const { return vips_image_get_width(image_); }
int VipsRef::height() const { return vips_image_get_height(image_); }
int VipsRef::bands() const { return vips_image_get_bands(image_); }

VipsRef VipsRef::share() const {
  if (image_ != nullptr) g_object_ref(image_);
  return VipsRef(image_);
}

// What the failing call left in libvips' error text (see vips_errors.hpp
// for whose text that is).
core::Error detail::vips_failure(std::string_view op) {
  // Trailing line ends go first, or they would turn into spaces at the end: the lines "a" and "b"
  // become "a b". With no text at all, the message names the operation.
  std::string msg = take_vips_text();
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  if (msg.empty()) msg = std::string(op) + ": failed";
  // Several lines: keep them on one line of text.
  std::replace(msg.begin(), msg.end(), '\n', ' ');
  return core::fail(msg);
}

namespace {

using detail::vips_failure;

std::string lower_ext(const fs::path& p) {
  std::string ext = p.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

const char* loader_for_ext(std::string_view ext) {
  struct Entry {
    std::string_view ext;
    const char* loader;
  };
  static constexpr Entry kLoaders[] = {
      {"jpg", "jpegload"},  {"jpeg", "jpegload"}, {"jpe", "jpegload"},  {"png", "pngload"},
      {"tif", "tiffload"},  {"tiff", "tiffload"}, {"webp", "webpload"}, {"heic", "heifload"},
      {"heif", "heifload"}, {"avif", "heifload"}, {"gif", "gifload"},
  };
  for (const auto& e : kLoaders)
    if (e.ext == ext) return e.loader;
  return nullptr;
}

// The last two bytes of a regular file are the JPEG end marker.
bool ends_with_jpeg_marker(const fs::path& path) {
  // O_NONBLOCK keeps the open from waiting on a named pipe without a writer; S_ISREG then rules
  // the pipe out. Every failure here answers true, which leaves the file to libvips and its own
  // error text.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // libvips reports why it cannot be read
  struct stat st {};
  std::uint8_t tail[2] = {0, 0};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 2 &&
                  ::pread(fd, tail, 2, st.st_size - 2) == 2;
  ::close(fd);
  return !ok || jpeg_ends_with_eoi(tail);
}

}  // namespace

core::Result<const char*> vips_loader_for(const fs::path& path) {
  const std::string ext = lower_ext(path);
  const char* loader = loader_for_ext(ext);
  if (loader == nullptr) return core::fail("unsupported image format: " + (ext.empty() ? path.filename().string() : ext));
  return loader;
}

core::Result<void> ensure_vips() {
  // A static local starts libvips once even when threads arrive together, the others waiting for
  // the result. A failed start is remembered too: later calls fail without trying again.
  static const bool ok = [] {
    if (VIPS_INIT("vantel2") != 0) return false;
    vips_cache_set_max(0);
    vips_leak_set(FALSE);
    // Items are written in parallel, one per worker of the data-parallel
    // pool: one libvips thread per pipeline keeps the cores from being
    // oversubscribed (VIPS_CONCURRENCY still overrides it).
    if (std::getenv("VIPS_CONCURRENCY") == nullptr) vips_concurrency_set(1);
    // No run-time generated (orc) code: Debian 12's liborc frees a
    // pipeline's compiled code without a lock, and two items finishing at
    // once crash the process now and then (seen about once in a few hundred
    // calls). The plain C loops write the same pixels.
    vips_vector_set_enabled(FALSE);
    return true;
  }();
  if (!ok) return core::fail("libvips could not be started");
  return {};
}

core::Result<std::optional<std::vector<std::uint8_t>>> detail::unmarked_jpeg(const fs::path& path) {
  // An empty optional means the marker is there, or could not be checked, and the path can go to
  // libvips as it is. Otherwise the whole file is checked, and a complete one comes back with FF
  // D9 added, so that the loader does not take it for truncated. The ending is tested again
  // because the file is read a second time.
  if (ends_with_jpeg_marker(path)) return std::optional<std::vector<std::uint8_t>>();
  VT_TRY(auto bytes, read_file(path));
  VT_CHECK(jpeg_check_complete(bytes));
  if (!jpeg_ends_with_eoi(bytes)) bytes.insert(bytes.end(), {0xFF, 0xD9});
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes));
}

core::Result<VipsRef> detail::load_jpeg_bytes(std::span<const std::uint8_t> bytes, bool sequential, int shrink) {
  VT_CHECK(ensure_vips());
  const VipsAccess access = sequential ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM;
  // The pixels are decoded after this function returns, so the bytes are copied and the caller's
  // span may go away. The operation holds its own reference to the blob, which is why ours is
  // dropped even on success.
  VipsBlob* blob = vips_blob_copy(bytes.data(), bytes.size());
  VipsImage* out = nullptr;
  // A shrink above 1 makes the JPEG decoder work at reduced size, so 4000 pixels at 4 come out as
  // 1000. With sequential access the rows have to be read from top to bottom.
  const int rc = shrink > 1 ? vips_call("jpegload_buffer", blob, &out, "access", access, "shrink", shrink,
                                        "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr)
                            : vips_call("jpegload_buffer", blob, &out, "access", access, "fail_on",
                                        VIPS_FAIL_ON_TRUNCATED, nullptr);
  vips_area_unref(VIPS_AREA(blob));
  if (rc != 0) return vips_failure("jpegload_buffer");
  return VipsRef(out);
}

core::Result<VipsRef> load_image(const fs::path& path) {
  VT_CHECK(ensure_vips());
  const std::string ext = lower_ext(path);
  const char* loader = loader_for_ext(ext);
  if (loader == nullptr) return core::fail("unsupported image format: " + (ext.empty() ? path.filename().string() : ext));
  VipsRef image;
  // A file whose data stop before the last row fails instead of decoding
  // into grey or repeated rows (see `detail::unmarked_jpeg` for a JPEG that
  // lacks only its end marker).
  std::optional<std::vector<std::uint8_t>> marked;
  if (std::string_view(loader) == "jpegload") {
    VT_TRY(marked, detail::unmarked_jpeg(path));
  }
  if (marked) {
    VT_TRY(image, detail::load_jpeg_bytes(*marked, false));
  } else {
    VipsImage* out = nullptr;
    // "memory": decode into memory, never into a temporary file.
    if (vips_call(loader, path.c_str(), &out, "memory", TRUE, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr) != 0)
      return vips_failure(loader);
    image = VipsRef(out);
  }
  // The loader has read the header only; the pixels come on first use.
  VT_CHECK(check_decode_size(image.width(), image.height()));
  return image;
}

bool is_rgb8(const VipsRef& image) {
  if (image.bands() != 3 || vips_image_get_format(image.get()) != VIPS_FORMAT_UCHAR) return false;
  const auto interp = vips_image_get_interpretation(image.get());
  return interp == VIPS_INTERPRETATION_sRGB || interp == VIPS_INTERPRETATION_RGB ||
         interp == VIPS_INTERPRETATION_MULTIBAND;
}

// The order matters: alpha goes first so that it is not counted or converted as a colour, then
// colour space, then depth, and last the band count is brought to 3. An image that already fits is
// shared, not copied.
core::Result<VipsRef> to_rgb8(const VipsRef& image) {
  VipsRef cur = image.share();
  if (is_rgb8(cur)) return cur;
  // Alpha dropped, not composited: the stored colour of transparent pixels stays.
  if (vips_image_hasalpha(cur.get()) && cur.bands() > 1) {
    VipsImage* out = nullptr;
    if (vips_extract_band(cur.get(), &out, 0, "n", cur.bands() - 1, nullptr) != 0)
      return vips_failure("extract_band");
    cur = VipsRef(out);
  }
  // Colour conversion to sRGB scales 16-bit samples (RGB16, GREY16) to 8 bits.
  const VipsInterpretation interp = vips_image_guess_interpretation(cur.get());
  if (interp != VIPS_INTERPRETATION_sRGB && interp != VIPS_INTERPRETATION_MULTIBAND &&
      vips_colourspace_issupported(cur.get())) {
    VipsImage* out = nullptr;
    if (vips_colourspace(cur.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
      return vips_failure("colourspace");
    cur = VipsRef(out);
  }
  const VipsBandFormat fmt = vips_image_get_format(cur.get());
  if (fmt != VIPS_FORMAT_UCHAR) {
    // Scale by the format's range rather than clip: 16-bit to 8-bit is /257,
    // floats in 0..1 become 0..255.
    double scale = 1.0;
    // Only floats tagged scRGB are taken as 0..1; other floats keep scale 1, and the cast clips
    // them, so 300.0 becomes 255.
    if (fmt == VIPS_FORMAT_USHORT || fmt == VIPS_FORMAT_SHORT)
      scale = 255.0 / 65535.0;
    else if (fmt == VIPS_FORMAT_UINT || fmt == VIPS_FORMAT_INT)
      scale = 255.0 / 4294967295.0;
    else if (fmt == VIPS_FORMAT_FLOAT || fmt == VIPS_FORMAT_DOUBLE)
      scale = vips_image_get_interpretation(cur.get()) == VIPS_INTERPRETATION_scRGB ? 255.0 : 1.0;
    VipsImage* out = nullptr;
    if (scale != 1.0) {
      if (vips_linear1(cur.get(), &out, scale, 0.0, nullptr) != 0) return vips_failure("linear");
      cur = VipsRef(out);
    }
    if (vips_cast_uchar(cur.get(), &out, nullptr) != 0) return vips_failure("cast");
    cur = VipsRef(out);
  }
  if (cur.bands() == 1) {
    // The same band three times: grey 90 becomes 90 90 90. The join holds its own references, so
    // cur may be replaced afterwards.
    VipsImage* bands[3] = {cur.get(), cur.get(), cur.get()};
    VipsImage* out = nullptr;
    if (vips_bandjoin(bands, &out, 3, nullptr) != 0) return vips_failure("bandjoin");
    cur = VipsRef(out);
  } else if (cur.bands() == 2) {
    VipsImage* out = nullptr;
    if (vips_extract_band(cur.get(), &out, 0, nullptr) != 0) return vips_failure("extract_band");
    VipsRef grey(out);
    VipsImage* bands[3] = {grey.get(), grey.get(), grey.get()};
    if (vips_bandjoin(bands, &out, 3, nullptr) != 0) return vips_failure("bandjoin");
    cur = VipsRef(out);
  } else if (cur.bands() > 3) {
    VipsImage* out = nullptr;
    if (vips_extract_band(cur.get(), &out, 0, "n", 3, nullptr) != 0) return vips_failure("extract_band");
    cur = VipsRef(out);
  }
  return cur;
}

// libvips is given the address of rgb.pixels and copies nothing, so the RgbImage must stay alive
// and unchanged as long as the returned handle or any image built on it. A 100 x 50 image needs
// 15,000 bytes; a longer buffer is accepted.
core::Result<VipsRef> wrap_rgb(const RgbImage& rgb) {
  VT_CHECK(ensure_vips());
  const std::size_t need = static_cast<std::size_t>(rgb.width) * rgb.height * 3;
  if (rgb.width <= 0 || rgb.height <= 0 || rgb.pixels.size() < need)
    return core::fail("RGB buffer too small for " + std::to_string(rgb.width) + "x" + std::to_string(rgb.height));
  VipsImage* img =
      vips_image_new_from_memory(rgb.pixels.data(), need, rgb.width, rgb.height, 3, VIPS_FORMAT_UCHAR);
  if (img == nullptr) return vips_failure("new_from_memory");
  return VipsRef(img);
}

core::Result<RgbImage> render_rgb(const VipsRef& image) {
  VT_TRY(auto rgb8, to_rgb8(image));
  RgbImage out;
  out.width = rgb8.width();
  out.height = rgb8.height();
  const std::size_t line = static_cast<std::size_t>(out.width) * 3;
  out.pixels.resize(line * static_cast<std::size_t>(out.height));
  // Evaluated a strip at a time straight into our buffer: one copy of the
  // pixels, where writing to libvips' memory first made two.
  constexpr int kStrip = 64;
  VipsRegion* region = vips_region_new(rgb8.get());
  if (region == nullptr) return vips_failure("region");
  // Height 150 gives strips of 64, 64 and 22 rows. Going from the top down also suits images
  // opened for sequential access. This is where a deferred decode or resize runs, so its errors
  // come back from vips_region_prepare.
  for (int y = 0; y < out.height; y += kStrip) {
    VipsRect r{0, y, out.width, std::min(kStrip, out.height - y)};
    if (vips_region_prepare(region, &r) != 0) {
      g_object_unref(region);
      return vips_failure("region_prepare");
    }
    for (int row = y; row < y + r.height; ++row)
      std::memcpy(out.pixels.data() + line * static_cast<std::size_t>(row), VIPS_REGION_ADDR(region, 0, row), line);
  }
  g_object_unref(region);
  return out;
}

// ------------------------------------------------------------ orientation

namespace {

// XmpParser::initialize is not thread-safe, so call_once keeps parallel callers from running it
// together; mute keeps Exiv2's remarks on odd metadata off stderr.
void exiv2_setup() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

// 1 means no turn, and is the answer for a missing or empty tag or one of another type. Values
// outside 1 to 8 are passed on as they are; apply_orientation treats them as no turn.
std::uint32_t orientation_of(Exiv2::Image& image) {
  image.readMetadata();
  const Exiv2::ExifData& exif = image.exifData();
  auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (it == exif.end() || it->count() < 1) return 1;
  switch (it->typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong: {
      const long v = it->toLong(0);
      return v < 0 ? 1u : static_cast<std::uint32_t>(v);
    }
    default:
      return 1;
  }
}

}  // namespace

// Exiv2 throws on formats it does not know and on broken metadata. Catching everything makes
// orientation optional: such a file is used unturned rather than refused.
std::uint32_t read_orientation(const fs::path& path) {
  try {
    exiv2_setup();
    auto image = Exiv2::ImageFactory::open(path.string());
    if (image.get() == nullptr) return 1;
    return orientation_of(*image);
  } catch (...) {
    return 1;
  }
}

std::uint32_t read_orientation(std::span<const std::uint8_t> bytes) {
  try {
    exiv2_setup();
    auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
    if (image.get() == nullptr) return 1;
    return orientation_of(*image);
  } catch (...) {
    return 1;
  }
}

// The turn comes before the mirror, and the table depends on it: 5 is a quarter turn clockwise,
// then a left-right mirror; mirrored first, it would give the result of 7. For 5 to 8 width and
// height swap, so 4000 x 3000 becomes 3000 x 4000.
core::Result<VipsRef> apply_orientation(const VipsRef& image, std::uint32_t orientation) {
  struct Step {
    VipsAngle turn;
    bool mirror_lr;
    bool mirror_tb;
  };
  Step step{};
  switch (orientation) {
    case 2: step = {VIPS_ANGLE_D0, true, false}; break;
    case 3: step = {VIPS_ANGLE_D180, false, false}; break;
    case 4: step = {VIPS_ANGLE_D0, false, true}; break;
    case 5: step = {VIPS_ANGLE_D90, true, false}; break;
    case 6: step = {VIPS_ANGLE_D90, false, false}; break;
    case 7: step = {VIPS_ANGLE_D270, true, false}; break;
    case 8: step = {VIPS_ANGLE_D270, false, false}; break;
    default: return image.share();
  }
  VipsRef cur = image.share();
  VipsImage* out = nullptr;
  if (step.turn != VIPS_ANGLE_D0) {
    if (vips_rot(cur.get(), &out, step.turn, nullptr) != 0) return vips_failure("rot");
    cur = VipsRef(out);
  }
  if (step.mirror_lr) {
    if (vips_flip(cur.get(), &out, VIPS_DIRECTION_HORIZONTAL, nullptr) != 0) return vips_failure("flip");
    cur = VipsRef(out);
  }
  if (step.mirror_tb) {
    if (vips_flip(cur.get(), &out, VIPS_DIRECTION_VERTICAL, nullptr) != 0) return vips_failure("flip");
    cur = VipsRef(out);
  }
  return cur;
}

// ----------------------------------------------------------------- resize

std::pair<int, int> fit_size(int width, int height, std::uint32_t box) {
  // Never enlarges. In a box of 1000, 4000 x 3000 becomes 1000 x 750 and 3000 x 4000 becomes 750 x
  // 1000. The short side is rounded down but kept at 1 or more: 5000 x 2 gives 0.4, so 1000 x 1.
  // Doubles keep box * side from overflowing.
  const double b = box;
  if (static_cast<std::uint32_t>(width) <= box && static_cast<std::uint32_t>(height) <= box) return {width, height};
  if (width > height) {
    const double h = std::floor(b * height / width);
    return {static_cast<int>(box), std::max(1, static_cast<int>(h))};
  }
  const double w = std::floor(b * width / height);
  return {std::max(1, static_cast<int>(w)), static_cast<int>(box)};
}

core::Result<VipsRef> resize_to_fit(const VipsRef& image, std::uint32_t box, Filter filter) {
  const auto [nw, nh] = fit_size(image.width(), image.height(), box);
  return resize_to(image, nw, nh, filter);
}

core::Result<RgbImage*> resize_to_fit(RgbImage& image, std::uint32_t box, Filter filter, RgbImage& into) {
  // The result points at image itself when it already fits, and then into is left untouched;
  // otherwise it points at into. The pointer owns neither, so the one it names has to outlive it.
  const auto [nw, nh] = fit_size(image.width, image.height, box);
  if (nw == image.width && nh == image.height) return &image;
  VT_CHECK(resize_rgb_to(image, nw, nh, filter, into));
  return &into;
}

FastKernel fast_kernel(Filter filter) {
  return filter == Filter::kTriangle ? FastKernel::kBilinear : FastKernel::kCatmullRom;
}

core::Result<void> resize_rgb_to(const RgbImage& image, int width, int height, Filter filter, RgbImage& into) {
  // When fast_resize declines by returning false, libvips does the work. view only borrows image's
  // pixels, which is enough because render_rgb finishes before this returns.
  if (fast_resize(image, width, height, fast_kernel(filter), into)) return {};
  VT_TRY(auto view, wrap_rgb(image));
  VT_TRY(auto resized, resize_to(view, width, height, filter));
  VT_TRY(into, render_rgb(resized));
  return {};
}

// nw and nh must be above 0, as they are divisors. Going from 4000 to 1500 gives a shrink of
// 2.667. An unchanged size returns the same image, without a filter pass.
core::Result<VipsRef> resize_to(const VipsRef& image, int nw, int nh, Filter filter) {
  const int w = image.width();
  const int h = image.height();
  if (nw == w && nh == h) return image.share();
  // libvips rounds W ÷ shrink to the nearest pixel, and W ÷ (W ÷ nw) is nw
  // within a rounding error: the output is exactly nw × nh.
  const double hshrink = static_cast<double>(w) / nw;
  const double vshrink = static_cast<double>(h) / nh;
  const VipsKernel kernel = filter == Filter::kTriangle ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_CUBIC;
  VipsImage* out = nullptr;
  if (vips_reduce(image.get(), &out, hshrink, vshrink, "kernel", kernel, nullptr) != 0)
    return vips_failure("reduce");
  VipsRef result(out);
  // North-west keeps the top left corner in place: a surplus row or column is cut at the bottom or
  // right, a lacking one is filled by repeating the edge.
  if (result.width() != nw || result.height() != nh) {
    // Guard against a rounding surprise: crop or embed to the exact size.
    VipsImage* fixed = nullptr;
    if (vips_gravity(result.get(), &fixed, VIPS_COMPASS_DIRECTION_NORTH_WEST, nw, nh, "extend",
                     VIPS_EXTEND_COPY, nullptr) != 0)
      return vips_failure("gravity");
    result = VipsRef(fixed);
  }
  return result;
}

// ------------------------------------------------------------------ save

fs::path temp_path(const fs::path& target) {
  // web.jpg gives web.tmp. Names that differ only in extension share one temporary name, so they
  // must not be written at the same time.
  fs::path p = target;
  p.replace_extension("tmp");
  return p;
}

core::Result<void> save_jpeg(const RgbImage& rgb, const core::Folder& folder, const std::string& name, int quality) {
  // The JPEG is complete in memory before the folder is asked to write, so a failed encode leaves
  // no file behind.
  VT_TRY(auto bytes, jpeg_encode(rgb, quality));
  return folder.write_file(temp_path(name).string(), name, bytes);
}

core::Result<void> save_jpeg_dyn(const VipsRef& image, const core::Folder& folder, const std::string& name,
                                 int quality) {
  // The pipeline runs here, so a late decode error also comes back before anything is written.
  VT_TRY(auto rgb, render_rgb(image));
  return save_jpeg(rgb, folder, name, quality);
}

}  // namespace vantel::imaging
