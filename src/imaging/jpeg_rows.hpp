// JPEG decoding and encoding a band of rows at a time, through
// libjpeg-turbo's row interface: the same decoder and encoder with the same
// settings as TurboJPEG's whole decode (accurate integer DCT, smooth chroma
// upsampling, RGB out) and encode (4:2:0, its DCT for the quality, every
// other setting libjpeg's default), so the same pixels and the same bytes,
// without the whole image ever being held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace vantel::imaging {

struct JpegBands {
  // Told the decoded (scaled) size before the first band.
  std::function<core::Result<void>(int width, int height)> begin;
  // The next `count` rows of width × 3 bytes, top to bottom.
  std::function<core::Result<void>(const std::uint8_t* rows, int count)> band;
};

// What a decode of the file must hold besides its lines: files of several
// scans (progressive ones) keep every DCT coefficient of the image, 128
// bytes a block, whatever the scale.
struct JpegLayout {
  bool whole_coefficients = false;
  std::uint64_t coefficient_bytes = 0;  // 0 unless whole_coefficients
};
core::Result<JpegLayout> jpeg_layout(std::span<const std::uint8_t> jpeg);
// The same read from a file's markers before its first scan.
core::Result<JpegLayout> jpeg_layout(const std::filesystem::path& path);

// Decodes at scale num/denom (1/1, 1/2, 1/4 or 1/8). Any error or warning
// of the decoder fails the call ("TurboJPEG error: {}" with its text): the
// whole decode (`jpeg_decode`) is the one that tells data cut short from a
// file lacking only its end marker.
core::Result<void> jpeg_decode_bands(std::span<const std::uint8_t> jpeg, int num, int denom, const JpegBands& out);

// Encodes RGB rows as they come, the bytes of jpeg_encode (jpeg.hpp).
// Failures read "TurboJPEG error: {}" with libjpeg's text.
class JpegRowEncoder {
 public:
  JpegRowEncoder();
  ~JpegRowEncoder();
  JpegRowEncoder(const JpegRowEncoder&) = delete;
  JpegRowEncoder& operator=(const JpegRowEncoder&) = delete;

  core::Result<void> start(int width, int height, int quality);
  // The next `count` rows of width × 3 bytes.
  core::Result<void> write(const std::uint8_t* rows, int count);
  // Once every row was written: the file's bytes.
  core::Result<std::vector<std::uint8_t>> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vantel::imaging
