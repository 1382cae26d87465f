/*
 * Checks the HEIC to JPEG conversion on files built on the spot with libheif, so no sample picture
 * is needed. A helper encodes a two-colour picture with a chosen orientation and an EXIF block;
 * the tests convert it as it is, with its declared size patched, or under a lowered memory limit,
 * and the last one feeds in a damaged file. Good output is decoded again and its pixels and
 * metadata are compared. A refused file must give its error text and leave no output behind. The
 * memory limit outlasts the test that lowers it, so that test puts it back.
 */
#include "imaging/heic.hpp"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstring>
#include <exiv2/exiv2.hpp>
#include <string_view>
#include <vector>

#include "imaging/exif.hpp"
#include "imaging/jpeg.hpp"
#include "imaging/pixel_limit.hpp"
#include "support/temp_dir.hpp"

namespace vantel::imaging {
namespace {

namespace fs = std::filesystem;

// A 64 x 32 HEIC, red on its left half and blue on the right, stored with
// `orientation` as irot/imir boxes and an EXIF block (Make, Orientation 6).
void write_heic(const fs::path& path, heif_orientation orientation) {
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  ASSERT_EQ(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code, heif_error_Ok);
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_image* image = nullptr;
  ASSERT_EQ(heif_image_create(64, 32, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code,
            heif_error_Ok);
  ASSERT_EQ(heif_image_add_plane(image, heif_channel_interleaved, 64, 32, 8).code, heif_error_Ok);
  int stride = 0;
  std::uint8_t* p = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      // Rows are stride bytes apart, which may be more than 64 * 3 = 192 when the library pads
      // them.
      std::uint8_t* px = p + y * stride + x * 3;
      px[0] = x < 32 ? 230 : 20;
      px[1] = 20;
      px[2] = x < 32 ? 20 : 230;
    }
  heif_encoding_options* options = heif_encoding_options_alloc();
  // The pixels stay 64 x 32 as drawn; the turn is only recorded in the file for the decoder to
  // apply.
  options->image_orientation = orientation;
  heif_image_handle* handle = nullptr;
  ASSERT_EQ(heif_context_encode_image(ctx, image, encoder, options, &handle).code, heif_error_Ok);
  heif_encoding_options_free(options);

  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Apple";
  // This asks for a quarter turn too, so a converter that copied it unchanged would have viewers
  // turn the picture a second time.
  exif["Exif.Image.Orientation"] = uint16_t(6);
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, exif);
  ASSERT_EQ(heif_context_add_exif_metadata(ctx, handle, blob.data(), static_cast<int>(blob.size())).code,
            heif_error_Ok);
  ASSERT_EQ(heif_context_write_to_file(ctx, path.c_str()).code, heif_error_Ok);
  heif_image_handle_release(handle);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(ctx);
}

TEST(Heic, TurnedPixelsAndOrientationOne) {
  test::TempDir dir;
  write_heic(dir / "turned.heic", heif_orientation_rotate_90_cw);
  const fs::path out = dir / "_heic_converted.jpg";
  auto r = convert_heic_to_jpeg(dir / "turned.heic", out);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_FALSE(fs::exists(dir / "_heic_converted.tmp"));

  auto bytes = read_file(out);
  ASSERT_TRUE(bytes.ok());
  auto img = jpeg_decode(*bytes);
  ASSERT_TRUE(img.ok());
  // Turned a quarter clockwise: 32 x 64, the red half now on top.
  EXPECT_EQ(img->width, 32);
  EXPECT_EQ(img->height, 64);
  // Decoded pixels are packed without row padding, 3 bytes each: at(16, 56) starts at byte (56 *
  // 32 + 16) * 3 = 5424.
  const auto at = [&](int x, int y) { return img->pixels.data() + (y * img->width + x) * 3; };
  // The samples sit in the middle of each half, away from the colour edge at y = 32, and the
  // bounds are loose because HEVC and JPEG both change the values 230 and 20 a little.
  EXPECT_GT(at(16, 8)[0], 150);
  EXPECT_LT(at(16, 8)[2], 100);
  EXPECT_GT(at(16, 56)[2], 150);

  Exiv2::XmpParser::initialize();
  auto meta = Exiv2::ImageFactory::open(out.string());
  meta->readMetadata();
  // The turn is already in the pixels, so the tag must no longer ask for one.
  EXPECT_EQ(meta->exifData()["Exif.Image.Orientation"].toLong(), 1);
  EXPECT_EQ(extract_exif(out).camera_make, "Apple");
  // The HEIF itself is read too.
  EXPECT_EQ(extract_exif(dir / "turned.heic").camera_make, "Apple");
}

// A real 64 x 32 HEIC whose image size box then claims 32000 x 32000.
TEST(Heic, HugeDeclaredSizeFailsBeforeDecoding) {
  test::TempDir dir;
  write_heic(dir / "small.heic", heif_orientation_normal);
  auto bytes = read_file(dir / "small.heic");
  ASSERT_TRUE(bytes.ok());
  std::vector<std::uint8_t> b = *bytes;
  const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  // Every size box: "ispe", version and flags, then width and height (big endian).
  const std::uint8_t huge[8] = {0, 0, 0x7D, 0x00, 0, 0, 0x7D, 0x00};
  int patched = 0;
  // The width starts 8 bytes after the match: 4 for "ispe" and 4 for version and flags. Writing in
  // place keeps `text` valid, as `b` is not resized.
  for (auto at = text.find("ispe"); at != std::string_view::npos; at = text.find("ispe", at + 4), ++patched)
    std::memcpy(b.data() + at + 8, huge, 8);
  // Without a patched box the file would still be an ordinary small picture and the test would
  // prove nothing.
  ASSERT_GT(patched, 0);
  ASSERT_TRUE(write_file_atomic(dir / "huge.part", dir / "huge.heic", b));
  auto r = convert_heic_to_jpeg(dir / "huge.heic", dir / "out.jpg");
  ASSERT_FALSE(r.ok());
  // 32000 * 32000 is 1,024,000,000, just over the limit.
  EXPECT_EQ(r.error_text(), "Image too large to decode: 32000x32000 pixels (limit 1000000000 pixels)");
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
}

// libheif decodes the whole picture: past the memory limit (lowered here
// below this one's 16 KB) the conversion fails before it decodes.
TEST(Heic, PastTheMemoryLimitFailsBeforeDecoding) {
  test::TempDir dir;
  write_heic(dir / "small.heic", heif_orientation_normal);
  const auto saved = decode_memory_limit();
  set_decode_memory_limit(0);
  auto r = convert_heic_to_jpeg(dir / "small.heic", dir / "out.jpg");
  // Restored before the assertions, since a failed ASSERT returns at once and would leave the
  // limit at 0 for later tests.
  set_decode_memory_limit(saved);
  ASSERT_FALSE(r.ok());
  // The need is shown in whole megabytes, rounded up, so 16 KB reads as 1 MB.
  EXPECT_EQ(r.error_text(), "Image too large to decode as a HEIF image: 64x32 pixels (needs 1 MB of memory, limit 0 MB)");
  EXPECT_FALSE(fs::exists(dir / "out.jpg"));
  EXPECT_FALSE(fs::exists(dir / "out.tmp"));
  // The same file converts under the restored limit, so the limit alone caused the failure.
  EXPECT_TRUE(convert_heic_to_jpeg(dir / "small.heic", dir / "out.jpg").ok());
}

TEST(Heic, DamagedFileFailsAndWritesNothing) {
  test::TempDir dir;
  // The length 12 is given because the text starts with zero bytes, where a plain C string would
  // end. The literal is split because the "f" of "ftyp" would otherwise be read as part of the hex
  // escape. The header declares 0x18 = 24 bytes, but the file has only 12 + 7 = 19.
  test::write_text(dir / "bad.heic", std::string("\0\0\0\x18"
                                                 "ftypheic",
                                                 12) +
                                         "garbage");
  const fs::path out = dir / "_heic_converted.jpg";
  auto r = convert_heic_to_jpeg(dir / "bad.heic", out);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error_text().starts_with("HEIC conversion failed: ")) << r.error_text();
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir / "_heic_converted.tmp"));
}

}  // namespace
}  // namespace vantel::imaging
