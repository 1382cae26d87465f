/*
 * Turns the primary image of a HEIF file into a JPEG by way of packed RGB rows held in memory. The
 * size and memory checks and the budget reservation come first, because the decode that follows
 * allocates the whole picture. The encoded JPEG then gets the EXIF block, if there is one, and
 * only the finished bytes are written to disk. Losing the EXIF does not fail the conversion, while
 * a failure in another step does.
 */
#include "imaging/heic.hpp"

#include <algorithm>
#include <cstring>
#include <exiv2/exiv2.hpp>

#include "imaging/decode_budget.hpp"
#include "imaging/exif_fields.hpp"
#include "imaging/heif_util.hpp"
#include "imaging/jpeg.hpp"
#include "imaging/pixel_limit.hpp"

namespace vantel::imaging {

namespace {

constexpr int kQuality = 95;

// Used for failures to open or decode the HEIF; errors of the size checks, the JPEG encoder and
// the file write pass through without this prefix.
core::Error conversion_error(const std::string& why) { return core::fail("HEIC conversion failed: " + why); }

// The primary image with its transformations (rotation, mirror, crop)
// applied, as packed RGB rows.
core::Result<RgbImage> decode_primary(const detail::HeifPrimary& heif) {
  VT_CHECK(check_decode_size(heif_image_handle_get_width(heif.handle.get()),
                             heif_image_handle_get_height(heif.handle.get())));
  heif_image* raw = nullptr;
  heif_decoding_options* options = heif_decoding_options_alloc();
  // Zero makes libheif turn and crop the pixels itself, which is why with_exif may set Orientation
  // to 1.
  options->ignore_transformations = 0;
  const heif_error err =
      heif_decode_image(heif.handle.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options);
  heif_decoding_options_free(options);
  if (err.code != heif_error_Ok) return conversion_error(err.message);
  detail::HeifImage image(raw);

  RgbImage rgb;
  rgb.width = heif_image_get_width(image.get(), heif_channel_interleaved);
  rgb.height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr || rgb.width <= 0 || rgb.height <= 0) return conversion_error("no RGB image");
  // libheif may pad its rows, so they are copied one by one. At width 100 a packed row has 300
  // bytes; with a stride of 320, row 2 is read at byte 640 and stored at byte 600.
  const auto row = static_cast<std::size_t>(rgb.width) * 3;
  rgb.pixels.resize(row * static_cast<std::size_t>(rgb.height));
  for (int y = 0; y < rgb.height; ++y)
    std::memcpy(rgb.pixels.data() + row * static_cast<std::size_t>(y),
                plane + static_cast<std::ptrdiff_t>(stride) * y, row);
  return rgb;
}

// `jpeg` with the HEIF's EXIF inserted; Orientation becomes 1 since the
// pixels are already turned. A block that cannot be carried is left out.
std::vector<std::uint8_t> with_exif(std::vector<std::uint8_t> jpeg, const std::vector<std::uint8_t>& block) {
  detail::init_exiv2();
  try {
    auto exif = detail::decode_exif_block(block);
    if (!exif || exif->empty()) return jpeg;
    auto orientation = exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    // Only an existing Orientation is changed; none is added.
    if (orientation != exif->end()) orientation->setValue("1");
    auto image = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
    if (image.get() == nullptr) return jpeg;
    image->setExifData(*exif);
    image->writeMetadata();
    // The rewritten file lives in Exiv2's own memory and can differ in size from `jpeg`, so it is
    // measured and read back from its start. `jpeg` stays as it was, ready to be returned if this
    // read falls short.
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(io.size()));
    if (io.read(out.data(), static_cast<long>(out.size())) != static_cast<long>(out.size())) return jpeg;
    return out;
  } catch (...) {
    return jpeg;
  }
}

}  // namespace

core::Result<void> convert_heic_to_jpeg(const std::filesystem::path& src, const std::filesystem::path& dst) {
  auto heif = detail::open_heif_primary(src);
  if (!heif) return conversion_error(heif.error_text());
  // libheif decodes the whole picture: its planes, the interleaved RGB, our
  // packed copy and the JPEG are held together, inside the decode budget.
  const auto w = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_width(heif->handle.get())));
  const auto h = static_cast<std::uint64_t>(std::max(0, heif_image_handle_get_height(heif->handle.get())));
  VT_CHECK(check_decode_size(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h)));
  VT_CHECK(check_decode_memory(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h), decoded_bytes(w, h, 8, 1),
                               "a HEIF image"));
  // The permit is held until the function returns, so it also covers encoding, the EXIF step and
  // the write.
  const auto permit = reserve_decode(decoded_bytes(w, h, 8, 1));
  VT_TRY(auto rgb, decode_primary(*heif));
  VT_TRY(auto jpeg, jpeg_encode(rgb, kQuality));
  if (auto block = detail::heif_exif_block(*heif)) jpeg = with_exif(std::move(jpeg), *block);
  // x.jpg is written as x.tmp in the same folder, as write_file_atomic requires.
  std::filesystem::path tmp = dst;
  tmp.replace_extension("tmp");
  return write_file_atomic(tmp, dst, jpeg);
}

}  // namespace vantel::imaging
