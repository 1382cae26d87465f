// The text forms of single EXIF fields, on exiv2's parsed metadata.
#pragma once

#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <optional>
#include <span>
#include <string>

#include "imaging/exif.hpp"

namespace vantel::imaging::detail {

// The fields of the primary image in `data` (never the thumbnail directory).
ExifData exif_fields(const Exiv2::ExifData& data);

// Decodes a raw EXIF block (TIFF header first, an "Exif\0\0" prefix allowed).
std::optional<Exiv2::ExifData> decode_exif_block(std::span<const std::uint8_t> block);

// The default form: quoted and escaped strings, integers, n/d rationals,
// "0x…" bytes, several values joined by ", ".
std::string default_form(const Exiv2::Value& value);

// Shortest decimal text reading back as the same double, no exponent.
std::string decimal(double v);

// Mutes exiv2's own warnings and prepares its XMP parser for threads.
void init_exiv2();

}  // namespace vantel::imaging::detail
