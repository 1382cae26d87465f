/*
 * Checks how EXIF tags become the texts and coordinates of ExifData, at two levels. The table
 * tests build an Exiv2::ExifData in memory and pass it straight to exif_fields, one tag or one
 * coordinate at a time. The ExifFiles tests write real images with the project's JPEG encoder or
 * libvips, put tags into them and read them back with extract_exif. There camera_block() is what
 * goes in and expected() is what must come out, so the two have to be changed together. Absent,
 * damaged or unusable data has to end as empty fields, not as an error.
 */
#include "imaging/exif.hpp"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <string>

#include "imaging/exif_fields.hpp"
#include "imaging/jpeg.hpp"
#include "support/temp_dir.hpp"

namespace vantel::imaging {
namespace {

namespace fs = std::filesystem;
using detail::exif_fields;

// Reads the value from raw bytes and not from text, so that the NULs at its end, or their absence,
// reach the code under test exactly as a file would hold them.
std::unique_ptr<Exiv2::Value> ascii_bytes(const std::string& bytes) {
  std::unique_ptr<Exiv2::Value> v(Exiv2::Value::create(Exiv2::asciiString).release());
  v->read(reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()),
          Exiv2::littleEndian);
  return v;
}

// Lets exiv2 parse its own text form, in which spaces separate components: "48/1 51/1 2448/100"
// gives three rationals and "100 200" two shorts.
std::unique_ptr<Exiv2::Value> parsed(Exiv2::TypeId type, const std::string& text) {
  std::unique_ptr<Exiv2::Value> v(Exiv2::Value::create(type).release());
  v->read(text);
  return v;
}

// Builds a block with a single tag, so the other fields of the result have nothing to come from.
// ExifData::add copies the value, and the caller keeps its own.
ExifData fields_with(const std::string& key, const Exiv2::Value& value) {
  detail::init_exiv2();
  Exiv2::ExifData data;
  data.add(Exiv2::ExifKey(key), &value);
  return exif_fields(data);
}

// One field, one value, one text.
struct TextCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  std::string key;
  Exiv2::TypeId type;
  std::string value;  // exiv2's text form of the value to write
  std::string want;
};

class Texts : public testing::TestWithParam<TextCase> {};

// Finds the field that a tag is meant to fill. A key not listed here gives nullopt, which never
// equals a wanted text, so a new table row without its line here fails instead of passing
// unnoticed.
std::optional<std::string> pick(const ExifData& e, const std::string& key) {
  if (key == "Exif.Image.Make") return e.camera_make;
  if (key == "Exif.Image.Model") return e.camera_model;
  if (key == "Exif.Photo.LensModel") return e.lens_model;
  if (key == "Exif.Photo.FocalLength") return e.focal_length;
  if (key == "Exif.Photo.FNumber") return e.aperture;
  if (key == "Exif.Photo.ExposureTime") return e.shutter_speed;
  if (key == "Exif.Photo.ISOSpeedRatings") return e.iso;
  if (key == "Exif.Photo.DateTimeOriginal") return e.date_taken;
  return std::nullopt;
}

// The wanted ASCII texts fit this form: parts split at NULs, each quoted and escaped, joined with
// a comma, then the quotes at both ends stripped. Three NULs after Canon thus leave two empty
// parts and the text Canon", "", while a value that is itself quoted keeps its inner backslashes.
// Bytes outside printable ASCII appear as \x and two hex digits, and a backslash is doubled.
TEST_P(Texts, Form) {
  const auto& c = GetParam();
  auto value = c.type == Exiv2::asciiString ? ascii_bytes(c.value) : parsed(c.type, c.value);
  EXPECT_EQ(pick(fields_with(c.key, *value), c.key), c.want);
}

// Exposures under a second are written as 1 over the inverse: 10/300 gives 300/10 = 30, so "1/30
// s", and 3/10 gives 3.3333333333333335 with all its digits. Zero has no inverse and keeps its
// ratio, "0/1 s". A date needs digits and colons in the first 19 characters; what follows is cut,
// so ".123" goes. Blank dates become "unknown", and one that is too short or holds a letter is
// passed on unchanged. Undefined bytes 1, 2 and 171 come out as hex, 0x0102ab.
INSTANTIATE_TEST_SUITE_P(
    Table, Texts,
    testing::Values(
        TextCase{"make", "Exif.Image.Make", Exiv2::asciiString, std::string("Canon\0", 6), "Canon"},
        TextCase{"make_padded", "Exif.Image.Make", Exiv2::asciiString, std::string("Canon\0\0\0", 8),
                 "Canon\", \"\", "},
        TextCase{"make_quoted", "Exif.Image.Make", Exiv2::asciiString, "\"Nikon\"", "\\\"Nikon\\"},
        TextCase{"model_escapes", "Exif.Image.Model", Exiv2::asciiString, "Caf\xe9\t1\\",
                 "Caf\\xe9\\x091\\\\"},
        TextCase{"lens", "Exif.Photo.LensModel", Exiv2::asciiString, std::string("RF24-70mm F2.8 L\0", 17),
                 "RF24-70mm F2.8 L"},
        TextCase{"focal_integer_ratio", "Exif.Photo.FocalLength", Exiv2::unsignedRational, "50/1", "50 mm"},
        TextCase{"focal_fraction", "Exif.Photo.FocalLength", Exiv2::unsignedRational, "45/10", "4.5 mm"},
        TextCase{"focal_short", "Exif.Photo.FocalLength", Exiv2::unsignedShort, "50", "50 mm"},
        TextCase{"focal_two", "Exif.Photo.FocalLength", Exiv2::unsignedRational, "24/1 70/1", "24, 70 mm"},
        TextCase{"aperture", "Exif.Photo.FNumber", Exiv2::unsignedRational, "28/10", "f/2.8"},
        TextCase{"aperture_whole", "Exif.Photo.FNumber", Exiv2::unsignedRational, "8/1", "f/8"},
        TextCase{"shutter_250", "Exif.Photo.ExposureTime", Exiv2::unsignedRational, "1/250", "1/250 s"},
        TextCase{"shutter_3", "Exif.Photo.ExposureTime", Exiv2::unsignedRational, "1/3", "1/3 s"},
        TextCase{"shutter_3_tenths", "Exif.Photo.ExposureTime", Exiv2::unsignedRational, "3/10",
                 "1/3.3333333333333335 s"},
        TextCase{"shutter_10_300", "Exif.Photo.ExposureTime", Exiv2::unsignedRational, "10/300", "1/30 s"},
        TextCase{"shutter_30", "Exif.Photo.ExposureTime", Exiv2::unsignedRational, "30/1", "30 s"},
        TextCase{"shutter_2", "Exif.Photo.ExposureTime", Exiv2::unsignedRational, "2/1", "2 s"},
        TextCase{"shutter_zero", "Exif.Photo.ExposureTime", Exiv2::unsignedRational, "0/1", "0/1 s"},
        TextCase{"shutter_short", "Exif.Photo.ExposureTime", Exiv2::unsignedShort, "4", "4 s"},
        TextCase{"iso", "Exif.Photo.ISOSpeedRatings", Exiv2::unsignedShort, "100", "100"},
        TextCase{"iso_two", "Exif.Photo.ISOSpeedRatings", Exiv2::unsignedShort, "100 200", "100, 200"},
        TextCase{"date", "Exif.Photo.DateTimeOriginal", Exiv2::asciiString,
                 std::string("2024:06:01 14:03:59\0", 20), "2024-06-01 14:03:59"},
        TextCase{"date_longer", "Exif.Photo.DateTimeOriginal", Exiv2::asciiString, "2024:06:01 14:03:59.123",
                 "2024-06-01 14:03:59"},
        TextCase{"date_spaces", "Exif.Photo.DateTimeOriginal", Exiv2::asciiString, std::string(19, ' '),
                 "unknown"},
        TextCase{"date_blank_colons", "Exif.Photo.DateTimeOriginal", Exiv2::asciiString,
                 "    :  :     :  :  ", "unknown"},
        TextCase{"date_short", "Exif.Photo.DateTimeOriginal", Exiv2::asciiString, "2024:06:01 14:03:5",
                 "2024:06:01 14:03:5"},
        TextCase{"date_letters", "Exif.Photo.DateTimeOriginal", Exiv2::asciiString, "2024:0a:01 14:03:59",
                 "2024:0a:01 14:03:59"},
        TextCase{"date_undefined", "Exif.Photo.DateTimeOriginal", Exiv2::undefined, "1 2 171", "0x0102ab"}),
    [](const auto& info) { return info.param.name; });

struct GpsCase {
  std::string name;
  std::optional<std::string> ref;  // GPSLatitudeRef bytes; none = absent
  Exiv2::TypeId type;
  std::string value;
  // None means that the latitude must be left out altogether, not set to zero.
  std::optional<double> want;
};

class Gps : public testing::TestWithParam<GpsCase> {};

TEST_P(Gps, Latitude) {
  const auto& c = GetParam();
  detail::init_exiv2();
  Exiv2::ExifData data;
  auto coord = parsed(c.type, c.value);
  data.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), coord.get());
  // The reference is added only when the case has one, since a missing tag and an empty tag are
  // different inputs. The temporary value may die here because add copies it.
  if (c.ref) data.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitudeRef"), ascii_bytes(*c.ref).get());
  const auto e = exif_fields(data);
  if (!c.want) {
    EXPECT_FALSE(e.gps_lat.has_value());
  } else {
    ASSERT_TRUE(e.gps_lat.has_value());
    EXPECT_DOUBLE_EQ(*e.gps_lat, *c.want);
  }
}

// Degrees, minutes and seconds add up as 48 + 51/60 + 24.48/3600 = 48.8568, and a reference with S
// makes that negative, even as the first letter of a word: 10 + 30/60 becomes -10.5 for "Sud".
// Without a reference the sign is unknown, so there is no value. Two components, signed rationals
// or a zero denominator also give none.
INSTANTIATE_TEST_SUITE_P(
    Table, Gps,
    testing::Values(
        GpsCase{"north", std::string("N\0", 2), Exiv2::unsignedRational, "48/1 51/1 2448/100", 48.8568},
        GpsCase{"south", std::string("S\0", 2), Exiv2::unsignedRational, "48/1 51/1 2448/100", -48.8568},
        GpsCase{"no_ref", std::nullopt, Exiv2::unsignedRational, "48/1 51/1 2448/100", std::nullopt},
        GpsCase{"two_values", std::string("N\0", 2), Exiv2::unsignedRational, "48/1 51/1", std::nullopt},
        GpsCase{"signed", std::string("N\0", 2), Exiv2::signedRational, "48/1 51/1 2448/100", std::nullopt},
        GpsCase{"zero_denominator", std::string("N\0", 2), Exiv2::unsignedRational, "48/0 51/1 0/1",
                std::nullopt},
        GpsCase{"ref_word_with_s", std::string("Sud\0", 4), Exiv2::unsignedRational, "10/1 30/1 0/1", -10.5}),
    [](const auto& info) { return info.param.name; });

// 2 + 21/60 = 2.35, negative for W. Only the longitude tags are present, so this also shows that
// one coordinate is kept when the other is missing.
TEST(Gps, WestLongitudeIsNegative) {
  detail::init_exiv2();
  Exiv2::ExifData data;
  data["Exif.GPSInfo.GPSLongitudeRef"] = "W";
  data.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"),
           parsed(Exiv2::unsignedRational, "2/1 21/1 0/1").get());
  const auto e = exif_fields(data);
  ASSERT_TRUE(e.gps_lon.has_value());
  EXPECT_DOUBLE_EQ(*e.gps_lon, -2.35);
  EXPECT_FALSE(e.gps_lat.has_value());
}

TEST(ExifJson, KeysInOrderAndNulls) {
  ExifData e;
  e.camera_make = "Canon";
  // A latitude that is set but not a number must also be written as null, since JSON has no NaN.
  e.gps_lat = std::nan("");
  e.gps_lon = 2.5;
  EXPECT_EQ(e.to_json().dump(),
            R"({"cameraMake":"Canon","cameraModel":null,"lensModel":null,"focalLength":null,"aperture":null,)"
            R"("shutterSpeed":null,"iso":null,"dateTaken":null,"gpsLat":null,"gpsLon":2.5})");
}

// Files built here, tags written into them with exiv2.
class ExifFiles : public testing::Test {
 protected:
  // libvips has to be started before make_vips uses it; once for the whole suite is enough.
  static void SetUpTestSuite() { (void)VIPS_INIT("exif_test"); }

  static RgbImage pixels() {
    RgbImage img{64, 48, {}};
    img.pixels.resize(64 * 48 * 3);
    // The cast wraps at 256, which gives a varied but repeatable pattern. No test here compares
    // the pixels.
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7);
    return img;
  }

  // Orientation and the thumbnail's Artist have no counterpart in expected(): they are there to
  // show that tags without a field do no harm.
  static Exiv2::ExifData camera_block() {
    Exiv2::ExifData d;
    d["Exif.Image.Make"] = "Canon";
    d["Exif.Image.Model"] = "Canon EOS R5";
    d["Exif.Image.Orientation"] = uint16_t(6);
    d["Exif.Photo.LensModel"] = "RF24-70mm F2.8 L IS USM";
    d["Exif.Photo.FocalLength"] = Exiv2::URational(50, 1);
    d["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    d["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
    d["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
    d["Exif.Photo.DateTimeOriginal"] = "2024:06:01 14:03:59";
    d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    d.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"),
          parsed(Exiv2::unsignedRational, "48/1 51/1 2448/100").get());
    d["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    d.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLongitude"), parsed(Exiv2::unsignedRational, "2/1 21/1 0/1").get());
    d["Exif.Thumbnail.Artist"] = "thumb";
    return d;
  }

  static ExifData expected() {
    ExifData e;
    e.camera_make = "Canon";
    e.camera_model = "Canon EOS R5";
    e.lens_model = "RF24-70mm F2.8 L IS USM";
    e.focal_length = "50 mm";
    e.aperture = "f/2.8";
    e.shutter_speed = "1/125 s";
    e.iso = "400";
    e.date_taken = "2024-06-01 14:03:59";
    e.gps_lat = 48.8568;
    e.gps_lon = -2.35;
    return e;
  }

  fs::path make_jpeg(const std::string& name) {
    auto bytes = jpeg_encode(pixels(), 90);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a path.
    EXPECT_TRUE(bytes.ok());
    const fs::path p = dir_ / name;
    EXPECT_TRUE(write_file_atomic(dir_ / (name + ".tmp"), p, *bytes).ok());
    return p;
  }

  // Saved by libvips; `exif` set as the image's EXIF blob when given.
  fs::path make_vips(const std::string& name, const Exiv2::ExifData* exif = nullptr) {
    const RgbImage img = pixels();
    // libvips takes its own copy of the pixels, so `img` need not outlive the image.
    VipsImage* im = vips_image_new_from_memory_copy(img.pixels.data(), img.pixels.size(), img.width,
                                                    img.height, 3, VIPS_FORMAT_UCHAR);
    if (exif != nullptr) {
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, *exif);
      // exiv2 encodes the bare TIFF block, so the six bytes "Exif", NUL, NUL are put before it to
      // form the blob that libvips is given.
      std::vector<std::uint8_t> with_prefix = {'E', 'x', 'i', 'f', 0, 0};
      with_prefix.insert(with_prefix.end(), blob.begin(), blob.end());
      vips_image_set_blob_copy(im, VIPS_META_EXIF_NAME, with_prefix.data(), with_prefix.size());
    }
    const fs::path p = dir_ / name;
    // The file name's suffix chooses the format, so the callers pick TIFF, WebP or PNG by name
    // alone.
    EXPECT_EQ(vips_image_write_to_file(im, p.c_str(), nullptr), 0) << vips_error_buffer();
    g_object_unref(im);
    return p;
  }

  static void write_tags(const fs::path& p, const Exiv2::ExifData& d) {
    auto image = Exiv2::ImageFactory::open(p.string());
    // Existing metadata is read first so that the write keeps what is not EXIF; setExifData then
    // replaces the whole EXIF part.
    image->readMetadata();
    image->setExifData(d);
    image->writeMetadata();
  }

  test::TempDir dir_;
};

TEST_F(ExifFiles, JpegTiffWebpAndPngCarryTheCameraBlock) {
  // The four files are all made before the loop starts, hence the different names.
  for (const auto& p : {make_jpeg("a.jpg"), make_vips("a.tif"), make_vips("a.webp"), make_vips("raw.png")}) {
    write_tags(p, camera_block());
    EXPECT_EQ(extract_exif(p), expected()) << p << "\n" << extract_exif(p).to_json().dump();
  }
}

TEST_F(ExifFiles, PngExifChunk) {
  const auto block = camera_block();
  // The block goes in while libvips saves the PNG, with no write_tags step, so the reader also
  // meets EXIF that exiv2 did not place in the file.
  const auto p = make_vips("chunk.png", &block);
  const auto got = extract_exif(p);
  EXPECT_EQ(got, expected()) << got.to_json().dump();
}

// extract_exif has no way to report failure: an image without EXIF, a missing file and a damaged
// one all give the same ten nulls, and a caller cannot tell them apart.
TEST_F(ExifFiles, NoBlockMeansAllNull) {
  const std::string all_null =
      R"({"cameraMake":null,"cameraModel":null,"lensModel":null,"focalLength":null,"aperture":null,)"
      R"("shutterSpeed":null,"iso":null,"dateTaken":null,"gpsLat":null,"gpsLon":null})";
  EXPECT_EQ(extract_exif(make_jpeg("plain.jpg")).to_json().dump(), all_null);
  EXPECT_EQ(extract_exif(make_vips("plain.png")).to_json().dump(), all_null);
  EXPECT_EQ(extract_exif(dir_ / "missing.jpg").to_json().dump(), all_null);
  test::write_text(dir_ / "junk.jpg",
                   "\xff\xd8\xff\xe1\x00\x10"
                   "Exif\0\0garbage");
  EXPECT_EQ(extract_exif(dir_ / "junk.jpg").to_json().dump(), all_null);
}

// Make is only in the thumbnail's directory and Model only in the main one, so a fallback from one
// to the other would show up as "Thumb".
TEST_F(ExifFiles, ThumbnailDirectoryIsNeverRead) {
  Exiv2::ExifData d;
  d["Exif.Thumbnail.Make"] = "Thumb";
  d["Exif.Image.Model"] = "Main";
  const auto p = make_jpeg("t.jpg");
  write_tags(p, d);
  const auto e = extract_exif(p);
  EXPECT_FALSE(e.camera_make.has_value());
  EXPECT_EQ(e.camera_model, "Main");
}

// Found by fuzzing: an "ftyp" header no HEIF reader claims went to exiv2's
// QuickTime reader, which never returned on it.
TEST_F(ExifFiles, DamagedFtypHeaderIsNotHandedToTheVideoReader) {
  // The literal is split after \x1c because the f of ftyp is a hex digit and would join the
  // escape. The lengths are given because the bytes contain NULs: 11 + 75 + 10 = 96 in all, while
  // the first four, read as a big-endian box size, claim about 4 GB.
  const std::string bytes = std::string("\xff\x00\x00\x1c" "ftyphec", 11) + std::string(75, '\xff') +
                            std::string("i\0\0\0im\0\x01?\0", 10);
  // The same bytes under both names, since the choice of reader must not rest on the extension. If
  // this breaks, the test hangs instead of failing.
  for (const char* name : {"damaged.heic", "damaged.jpg"}) {
    test::write_text(dir_ / name, bytes);
    EXPECT_EQ(extract_exif(dir_ / name), ExifData{}) << name;
  }
}

}  // namespace
}  // namespace vantel::imaging
