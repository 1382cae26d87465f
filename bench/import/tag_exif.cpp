// Writes a camera EXIF block into each JPEG given (bench fixture helper).
#include <exiv2/exiv2.hpp>
#include <iostream>
#include <string>

// Rewrites each file in place and stops at the first failure with status 1, so files before it
// stay tagged and later ones are untouched.
int main(int argc, char** argv) {
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  Exiv2::XmpParser::initialize();
  for (int i = 1; i < argc; ++i) {
    try {
      auto image = Exiv2::ImageFactory::open(argv[i]);
      // Loads the existing metadata first, because writeMetadata replaces what the file holds with
      // what is in memory.
      image->readMetadata();
      Exiv2::ExifData& d = image->exifData();
      d["Exif.Image.Make"] = "Canon";
      d["Exif.Image.Model"] = "Canon EOS R5";
      d["Exif.Image.Orientation"] = uint16_t(1);
      d["Exif.Photo.LensModel"] = "RF24-70mm F2.8 L IS USM";
      // Varies with the argument position, from 35 to 64 mm: file 1 gets 36/1, file 30 gets 35/1.
      d["Exif.Photo.FocalLength"] = Exiv2::URational(35 + i % 30, 1);
      d["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
      d["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
      // Cycles through 100 to 800 in steps of 100: file 1 gets 200, file 8 gets 100.
      d["Exif.Photo.ISOSpeedRatings"] = uint16_t(100 * (1 + i % 8));
      d["Exif.Photo.DateTimeOriginal"] = "2024:06:01 14:03:59";
      d["Exif.GPSInfo.GPSLatitudeRef"] = "N";
      d["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2448/100";
      d["Exif.GPSInfo.GPSLongitudeRef"] = "E";
      d["Exif.GPSInfo.GPSLongitude"] = "2/1 21/1 0/1";
      image->writeMetadata();
    } catch (const std::exception& e) {
      std::cerr << argv[i] << ": " << e.what() << "\n";
      return 1;
    }
  }
  return 0;
}
