// The image operations behind the variant writer: libvips images held by a
// move-only reference, decoding by extension, conversion to 8-bit RGB, EXIF
// orientation, fitting into a box with exact (truncated) sizes and JPEG files
// written under their temporary name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"
#include "imaging/fast_resize.hpp"
#include "imaging/jpeg.hpp"

typedef struct _VipsImage VipsImage;

namespace vantel::imaging {

// Owns one reference to a VipsImage.
class VipsRef {
 public:
  VipsRef() = default;
  explicit VipsRef(VipsImage* image) : image_(image) {}
  ~VipsRef();
  VipsRef(VipsRef&& o) noexcept : image_(std::exchange(o.image_, nullptr)) {}
  VipsRef& operator=(VipsRef&& o) noexcept;
  VipsRef(const VipsRef&) = delete;
  VipsRef& operator=(const VipsRef&) = delete;

  VipsImage* get() const { return image_; }
  explicit operator bool() const { return image_ != nullptr; }
  int width() const;
  int height() const;
  int bands() const;
  // A second reference to the same image.
  VipsRef share() const;

 private:
  VipsImage* image_ = nullptr;
};

enum class Filter { kTriangle, kCatmullRom };

// Starts libvips once per process (no operation cache: item files change
// between runs and must be read again).
core::Result<void> ensure_vips();

// Decodes a file with the loader its lower-case extension names (jpg/jpeg,
// png, tif/tiff, webp, heic/heif, gif, ppm/pgm/pbm/pnm, ...).
core::Result<VipsRef> load_image(const std::filesystem::path& path);
// The libvips loader that extension names ("pngload", ...).
core::Result<const char*> vips_loader_for(const std::filesystem::path& path);

// 8-bit, three bands: alpha dropped (not composited), grey replicated,
// 16-bit and float samples scaled to 0..255.
core::Result<VipsRef> to_rgb8(const VipsRef& image);

// Already 8-bit RGB: three bands of 8 bits, sRGB (to_rgb8 answers it as it is).
bool is_rgb8(const VipsRef& image);

// An image over `rgb`'s pixels (no copy): `rgb` must outlive it.
core::Result<VipsRef> wrap_rgb(const RgbImage& rgb);
// Runs the pipeline into packed 8-bit RGB pixels (converting first).
core::Result<RgbImage> render_rgb(const VipsRef& image);

// EXIF orientation (tag 0x0112 of the primary image): 1 when absent,
// unreadable or not of type BYTE/SHORT/LONG.
std::uint32_t read_orientation(const std::filesystem::path& path);
std::uint32_t read_orientation(std::span<const std::uint8_t> bytes);

// Flips and clockwise quarter turns of orientations 2..8; other values
// answer the image unchanged.
core::Result<VipsRef> apply_orientation(const VipsRef& image, std::uint32_t orientation);

// The size fitting W × H into `box`: never enlarged, the long side becomes
// `box`, the short side ⌊box × short ÷ long⌋ (at least 1).
std::pair<int, int> fit_size(int width, int height, std::uint32_t box);

// Fits the image into `box` with the filter (Triangle = linear kernel,
// CatmullRom = cubic kernel); an image already inside the box is answered
// as it is.
core::Result<VipsRef> resize_to_fit(const VipsRef& image, std::uint32_t box, Filter filter);
// Packed 8-bit RGB fitted into `box` (the same sizes): the fast resizer
// (Bilinear for Triangle, CatmullRom otherwise) into `into`, whose buffer is
// reused; libvips' exact resize should the fast one fail. Answers `image`
// itself when it already fits.
core::Result<RgbImage*> resize_to_fit(RgbImage& image, std::uint32_t box, Filter filter, RgbImage& into);
// The fast resizer's kernel for `filter`.
FastKernel fast_kernel(Filter filter);
// The same resize to an exact size (never `image` itself).
core::Result<void> resize_rgb_to(const RgbImage& image, int width, int height, Filter filter, RgbImage& into);
// The same to an exact size computed elsewhere (an image shrunk on load
// keeps the size its full-size source fits to).
core::Result<VipsRef> resize_to(const VipsRef& image, int width, int height, Filter filter);

// The temporary name of a variant: its extension replaced by "tmp".
std::filesystem::path temp_path(const std::filesystem::path& target);

// Encodes 8-bit RGB at `quality` with 4:2:0 and writes it under the
// temporary name, then renames it over `name` in `folder`.
core::Result<void> save_jpeg(const RgbImage& rgb, const core::Folder& folder, const std::string& name, int quality);
// The same for an image of any kind, converted to 8-bit RGB first.
core::Result<void> save_jpeg_dyn(const VipsRef& image, const core::Folder& folder, const std::string& name,
                                 int quality);

namespace detail {
// The text libvips left for the call that just failed (`op`: failed when
// none); whose text that is: vips_errors.hpp.
core::Error vips_failure(std::string_view op);

// libvips refuses a JPEG that lacks only its end marker (some cameras write
// such files) as it refuses one whose data stop early. A JPEG file that does
// not end with the marker is read and checked whole by TurboJPEG, which tells
// the two apart: a cut one fails with its text, a whole one is answered with
// the marker added. Nothing (no bytes read) for a file that ends with it.
core::Result<std::optional<std::vector<std::uint8_t>>> unmarked_jpeg(const std::filesystem::path& path);
// Those bytes as a libvips image that fails where the data stop early, read
// top to bottom only when `sequential` (`shrink` 2, 4 or 8: a DCT-scaled
// decode).
core::Result<VipsRef> load_jpeg_bytes(std::span<const std::uint8_t> bytes, bool sequential, int shrink = 1);
}  // namespace detail

}  // namespace vantel::imaging
