/*
 * Reads a photo's EXIF metadata and turns it into display texts and signed coordinates.
 * extract_exif() prepares exiv2, then the file's first bytes choose the reader: a HEIF file yields
 * a raw block that exiv2 decodes, anything else is opened by exiv2 itself. Both paths end in one
 * Exiv2::ExifData, which exif_fields() maps to the result with the formatters above it. A missing
 * tag travels as nullopt or a null pointer, while exceptions from damaged data pass through the
 * helpers and are caught in extract_exif(), which then returns an empty result.
 */
#include "imaging/exif.hpp"

#include <libheif/heif.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "imaging/exif_fields.hpp"
#include "imaging/heif_util.hpp"

namespace vantel::imaging {

namespace detail {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The byte order passed to copy() has no effect on the callers here, which read ASCII and
// undefined values made of single bytes.
Bytes raw_bytes(const Exiv2::Value& v) {
  Bytes b(static_cast<std::size_t>(v.size()));
  if (!b.empty()) v.copy(b.data(), Exiv2::littleEndian);
  return b;
}

// An ASCII value's strings: split at NUL, a final empty piece dropped.
std::vector<std::string> ascii_strings(const Exiv2::Value& v) {
  const Bytes b = raw_bytes(v);
  std::vector<std::string> out;
  std::string cur;
  for (std::uint8_t c : b) {
    if (c == 0) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(c));
    }
  }
  // The text after the last NUL is a piece too. "Canon\0" gives "Canon" and an empty piece, which
  // is dropped; a value without a final NUL keeps its last string.
  out.push_back(std::move(cur));
  if (out.back().empty()) out.pop_back();
  return out;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned, so bytes above 0x7E are escaped one by one: a UTF-8 "é" becomes \xc3\xa9.
  // The buffer of 5 holds the four characters and the NUL.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c > 0x7E) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

template <class T>
std::string join(const std::vector<T>& items, auto&& fn) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += fn(items[i]);
  }
  return out;
}

// The rationals of a value as doubles-to-be (numerator, denominator).
std::optional<std::vector<std::pair<double, double>>> rationals(const Exiv2::Value& v) {
  std::vector<std::pair<double, double>> out;
  // exiv2 has separate classes for unsigned and signed rationals. Nullopt means the value is
  // neither, and callers then use default_form(); a rational value without entries gives an empty
  // vector instead.
  if (const auto* u = dynamic_cast<const Exiv2::URationalValue*>(&v)) {
    for (const auto& r : u->value_)
      out.emplace_back(static_cast<double>(r.first), static_cast<double>(r.second));
    return out;
  }
  if (const auto* s = dynamic_cast<const Exiv2::RationalValue*>(&v)) {
    for (const auto& r : s->value_)
      out.emplace_back(static_cast<double>(r.first), static_cast<double>(r.second));
    return out;
  }
  return std::nullopt;
}

// 28/10 becomes "2.8". A zero denominator does not trap, as these are doubles: decimal() writes
// the result as "inf" or "NaN".
std::string decimals(const std::vector<std::pair<double, double>>& rs) {
  return join(rs, [](const auto& r) { return decimal(r.first / r.second); });
}

std::optional<std::string> text_of(const Exiv2::ExifData& data, std::uint16_t tag, const char* group) {
  const auto it = data.findKey(Exiv2::ExifKey(tag, group));
  if (it == data.end()) return std::nullopt;
  return default_form(it->value());
}

const Exiv2::Value* value_of(const Exiv2::ExifData& data, std::uint16_t tag, const char* group) {
  const auto it = data.findKey(Exiv2::ExifKey(tag, group));
  return it == data.end() ? nullptr : &it->value();
}

// Undoes the outer quotes that default_form() puts around strings; quotes inside the text stay.
std::string strip_quotes(std::string s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == '"') ++b;
  while (e > b && s[e - 1] == '"') --e;
  return s.substr(b, e - b);
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Turns "2024:05:01 10:20:30" into "2024-05-01 10:20:30". Separators and digits are checked but
// not ranges, and text after the 19th character is dropped. Any other shape falls through to the
// default form, still quoted, which is why exif_fields() strips quotes from the result.
std::string date_form(const Exiv2::Value& v) {
  if (v.typeId() == Exiv2::asciiString) {
    const auto strings = ascii_strings(v);
    if (!strings.empty()) {
      const std::string& s = strings.front();
      // Blank fields, with or without their colons, are how EXIF marks an unknown date.
      if (s == "                   " || s == "    :  :     :  :  ") return "unknown";
      // The length test comes first, as it makes the fixed positions below valid.
      if (s.size() >= 19 && s[4] == ':' && s[7] == ':' && s[10] == ' ' && s[13] == ':' && s[16] == ':') {
        const std::string_view d(s);
        if (all_digits(d.substr(0, 4)) && all_digits(d.substr(5, 2)) && all_digits(d.substr(8, 2)) &&
            all_digits(d.substr(11, 2)) && all_digits(d.substr(14, 2)) && all_digits(d.substr(17, 2)))
          return s.substr(0, 4) + "-" + s.substr(5, 2) + "-" + s.substr(8, 2) + " " + s.substr(11, 8);
      }
    }
  }
  return default_form(v);
}

// Times under a second are shown as a fraction with numerator 1: 10/2500 gives "1/250 s". Longer
// ones are decimal: 5/2 gives "2.5 s". A zero numerator skips both forms and keeps its raw text,
// such as "0/1 s".
std::string exposure_form(const Exiv2::Value& v) {
  const auto rs = rationals(v);
  if (rs && !rs->empty()) {
    const auto [n, d] = rs->front();
    if (n != 0 && n < d) return "1/" + decimal(d / n) + " s";
    if (n != 0 && n >= d) return decimal(n / d) + " s";
  }
  return default_form(v) + " s";
}

// Joins degrees, minutes and seconds into signed degrees: 48, 30 and 36 give 48 + 0.5 + 0.01 =
// 48.51, and the reference "S" makes it -48.51. Without a reference the sign is unknown, so there
// is no coordinate at all.
std::optional<double> gps_coord(const Exiv2::ExifData& data, std::uint16_t ref_tag, std::uint16_t coord_tag) {
  const Exiv2::Value* coord = value_of(data, coord_tag, "GPSInfo");
  const Exiv2::Value* ref = value_of(data, ref_tag, "GPSInfo");
  if (coord == nullptr || ref == nullptr) return std::nullopt;
  const auto* u = dynamic_cast<const Exiv2::URationalValue*>(coord);
  if (u == nullptr || coord->typeId() != Exiv2::unsignedRational || u->value_.size() < 3) return std::nullopt;
  auto part = [&](std::size_t i) {
    return static_cast<double>(u->value_[i].first) / static_cast<double>(u->value_[i].second);
  };
  double value = part(0) + part(1) / 60 + part(2) / 3600;
  std::string ref_text;
  if (ref->typeId() == Exiv2::asciiString) {
    const auto strings = ascii_strings(*ref);
    if (!strings.empty() && strings.front().size() == 1 && strings.front()[0] >= 'A' &&
        strings.front()[0] <= 'Z')
      ref_text = strings.front();
  }
  // A reference that is not one capital letter is searched in its default text form instead.
  if (ref_text.empty()) ref_text = default_form(*ref);
  if (ref_text.find('S') != std::string::npos || ref_text.find('W') != std::string::npos) value = -value;
  // A zero denominator in one of the parts ends up here as infinity or NaN.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::string decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Room for any finite double without an exponent: the largest has 309 digits before the point,
  // the smallest need some 325 characters.
  char buf[400];
  const auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(buf, p);
}

std::string default_form(const Exiv2::Value& v) {
  switch (v.typeId()) {
    case Exiv2::asciiString: {
      return join(ascii_strings(v), [](const std::string& s) { return quoted(s); });
    }
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
      // Fractions are kept as stored, not reduced: 28/10 stays "28/10".
      std::vector<std::string> parts;
      if (const auto* u = dynamic_cast<const Exiv2::URationalValue*>(&v))
        for (const auto& r : u->value_)
          parts.push_back(std::to_string(r.first) + "/" + std::to_string(r.second));
      if (const auto* s = dynamic_cast<const Exiv2::RationalValue*>(&v))
        for (const auto& r : s->value_)
          parts.push_back(std::to_string(r.first) + "/" + std::to_string(r.second));
      return join(parts, [](const std::string& s) { return s; });
    }
    case Exiv2::undefined: {
      // The bytes run together without separators: 0x01 and 0x0a give "0x010a".
      std::string out = "0x";
      char buf[3];
      for (std::uint8_t b : raw_bytes(v)) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
      }
      return out;
    }
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::tiffIfd: {
      std::vector<std::string> parts;
      for (long i = 0; i < v.count(); ++i) parts.push_back(std::to_string(v.toLong(i)));
      return join(parts, [](const std::string& s) { return s; });
    }
    case Exiv2::tiffFloat: {
      std::vector<std::string> parts;
      for (long i = 0; i < v.count(); ++i) {
        // Formatted as a float on purpose: widened to double first, 0.1 would print as
        // 0.10000000149011612.
        const float f = v.toFloat(i);
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
        parts.push_back(std::isfinite(f) && r.ec == std::errc() ? std::string(buf, r.ptr) : decimal(f));
      }
      return join(parts, [](const std::string& s) { return s; });
    }
    case Exiv2::tiffDouble: {
      std::vector<std::string> parts;
      if (const auto* d = dynamic_cast<const Exiv2::DoubleValue*>(&v))
        for (double x : d->value_) parts.push_back(decimal(x));
      return join(parts, [](const std::string& s) { return s; });
    }
    default:
      return v.toString();
  }
}

// Each tag is looked up on its own, so a missing one leaves just its field null. A tag holding an
// empty string gives an empty text, not null.
ExifData exif_fields(const Exiv2::ExifData& data) {
  ExifData e;
  auto stripped = [](std::optional<std::string> s) -> std::optional<std::string> {
    if (!s) return std::nullopt;
    return strip_quotes(std::move(*s));
  };
  e.camera_make = stripped(text_of(data, 0x010F, "Image"));
  e.camera_model = stripped(text_of(data, 0x0110, "Image"));
  e.lens_model = stripped(text_of(data, 0xA434, "Photo"));
  if (const auto* v = value_of(data, 0x920A, "Photo")) {
    const auto rs = rationals(*v);
    // 50/1 gives "50 mm", and the aperture below turns 28/10 into "f/2.8". Values of another type
    // keep their default form between the same affixes.
    e.focal_length = (rs ? decimals(*rs) : default_form(*v)) + " mm";
  }
  if (const auto* v = value_of(data, 0x829D, "Photo")) {
    const auto rs = rationals(*v);
    e.aperture = "f/" + (rs ? decimals(*rs) : default_form(*v));
  }
  if (const auto* v = value_of(data, 0x829A, "Photo")) e.shutter_speed = exposure_form(*v);
  e.iso = text_of(data, 0x8827, "Photo");
  if (const auto* v = value_of(data, 0x9003, "Photo")) e.date_taken = strip_quotes(date_form(*v));
  e.gps_lat = gps_coord(data, 0x0001, 0x0002);
  e.gps_lon = gps_coord(data, 0x0003, 0x0004);
  return e;
}

std::optional<Exiv2::ExifData> decode_exif_block(std::span<const std::uint8_t> block) {
  static constexpr std::uint8_t kPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
  if (block.size() >= 6 && std::equal(kPrefix, kPrefix + 6, block.begin())) block = block.subspan(6);
  // A TIFF header alone takes 8 bytes, so a shorter block cannot hold any field.
  if (block.size() < 8) return std::nullopt;
  Exiv2::ExifData data;
  Exiv2::ExifParser::decode(data, block.data(), static_cast<std::uint32_t>(block.size()));
  return data;
}

// Must run before exiv2 is used. Initialising the XMP parser is not thread-safe, so call_once()
// lets one thread do it while the others wait.
void init_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

}  // namespace detail

namespace {

enum class Container { kHeif, kOther };

// Nullopt means the file could not be opened. A short file is judged by the bytes actually read,
// and a HEIF kind that libheif does not fully support counts as kOther.
std::optional<Container> sniff(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::uint8_t head[32] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const auto n = static_cast<int>(in.gcount());
  if (n >= 12 && heif_check_filetype(head, n) == heif_filetype_yes_supported) return Container::kHeif;
  return Container::kOther;
}

std::optional<Exiv2::ExifData> read_exif_data(const std::filesystem::path& path) {
  const auto container = sniff(path);
  if (!container) return std::nullopt;
  switch (*container) {
    case Container::kHeif: {
      auto heif = detail::open_heif_primary(path);
      if (!heif) return std::nullopt;
      auto block = detail::heif_exif_block(*heif);
      if (!block) return std::nullopt;
      return detail::decode_exif_block(*block);
    }
    case Container::kOther: {
      // JPEG, TIFF, WebP and PNG (eXIf chunk or raw profile), by content.
      // Always a local file: exiv2 would otherwise read "http://…" or
      // "data:…" names through its network and data readers.
      Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path.string()));
      // exiv2's video readers are no photo containers, and its QuickTime
      // reader never returns on some damaged "ftyp" headers: not handed over.
      // (Their type numbers, from exiv2's video headers, which do not
      // compile on their own: riff 20, mkv 21, qtime 22, asf 24.)
      switch (Exiv2::ImageFactory::getType(*io)) {
        case 20:
        case 21:
        case 22:
        case 24:
          return std::nullopt;
        default:
          break;
      }
      // open() takes over `io` and leaves it empty, so the type check has to come before it. The
      // result is null when exiv2 does not know the format.
      auto image = Exiv2::ImageFactory::open(io);
      if (image.get() == nullptr) return std::nullopt;
      image->readMetadata();
      // Returned as a copy, since the image that owns the data is destroyed here.
      return image->exifData();
    }
  }
  return std::nullopt;
}

}  // namespace

core::Json ExifData::to_json() const {
  auto text = [](const std::optional<std::string>& s) { return s ? core::Json(*s) : core::Json(nullptr); };
  auto number = [](const std::optional<double>& d) {
    // JSON has no NaN or infinity, so such numbers become null.
    return d && std::isfinite(*d) ? core::Json(*d) : core::Json(nullptr);
  };
  core::Json j = core::Json::object();
  j["cameraMake"] = text(camera_make);
  j["cameraModel"] = text(camera_model);
  j["lensModel"] = text(lens_model);
  j["focalLength"] = text(focal_length);
  j["aperture"] = text(aperture);
  j["shutterSpeed"] = text(shutter_speed);
  j["iso"] = text(iso);
  j["dateTaken"] = text(date_taken);
  j["gpsLat"] = number(gps_lat);
  j["gpsLon"] = number(gps_lon);
  return j;
}

// The result is all or nothing on exceptions: if one field throws, those already read are dropped
// as well.
ExifData extract_exif(const std::filesystem::path& path) {
  detail::init_exiv2();
  try {
    auto data = read_exif_data(path);
    if (!data || data->empty()) return {};
    return detail::exif_fields(*data);
  } catch (...) {
    // A damaged or foreign block: no camera data.
    return {};
  }
}

}  // namespace vantel::imaging
