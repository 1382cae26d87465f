// Camera data of an imported photo: the fields of the primary image (its
// main directory with the Exif and GPS directories below it) in the text
// forms the web service stores and shows.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace vantel::imaging {

struct ExifData {
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
  std::optional<std::string> lens_model;
  std::optional<std::string> focal_length;
  std::optional<std::string> aperture;
  std::optional<std::string> shutter_speed;
  std::optional<std::string> iso;
  std::optional<std::string> date_taken;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;

  // Keys in bridge order, absent values (and non-finite coordinates) null.
  core::Json to_json() const;
  bool operator==(const ExifData&) const = default;
};

// Never fails: whatever cannot be read stays null. The container (JPEG,
// TIFF, WebP, PNG or HEIF) is recognised from the file's content.
ExifData extract_exif(const std::filesystem::path& path);

}  // namespace vantel::imaging
