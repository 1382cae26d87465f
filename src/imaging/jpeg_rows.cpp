#include "imaging/jpeg_rows.hpp"

#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace vantel::imaging {

namespace {

// Rows asked of the decoder per band.
constexpr int kBandRows = 16;

// libjpeg reports errors by a call that must not return: it jumps back to
// the step that was running, which then fails. Warnings are kept.
struct Errors {
  jpeg_error_mgr mgr{};
  std::jmp_buf jump{};
  bool warned = false;
  char text[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void on_error(j_common_ptr info) {
  auto* e = reinterpret_cast<Errors*>(info->err);
  (*info->err->format_message)(info, e->text);
  std::longjmp(e->jump, 1);
}

void on_message(j_common_ptr info, int level) {
  auto* e = reinterpret_cast<Errors*>(info->err);
  if (level >= 0 || e->warned) return;  // trace messages; the first warning is kept
  e->warned = true;
  (*info->err->format_message)(info, e->text);
}

// The decompressor of one call. Each libjpeg step runs in a function of its
// own that holds nothing but plain values across the jump.
struct Decoder {
  jpeg_decompress_struct info{};
  Errors errors;
  Decoder() {
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = on_error;
    errors.mgr.emit_message = on_message;
    jpeg_create_decompress(&info);
  }
  ~Decoder() { jpeg_destroy_decompress(&info); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

bool start(Decoder& d, std::span<const std::uint8_t> jpeg, int num, int denom) {
  if (setjmp(d.errors.jump) != 0) return false;
  jpeg_mem_src(&d.info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d.info, TRUE);
  d.info.scale_num = static_cast<unsigned int>(num);
  d.info.scale_denom = static_cast<unsigned int>(denom);
  d.info.out_color_space = JCS_EXT_RGB;
  d.info.dct_method = JDCT_ISLOW;
  d.info.do_fancy_upsampling = TRUE;
  jpeg_start_decompress(&d.info);
  return true;
}

// Reads up to `count` rows into `rows`; false on an error.
bool read_rows(Decoder& d, JSAMPROW* rows, int count, int* got) {
  if (setjmp(d.errors.jump) != 0) return false;
  *got = 0;
  while (*got < count && d.info.output_scanline < d.info.output_height)
    *got += static_cast<int>(jpeg_read_scanlines(&d.info, rows + *got, static_cast<JDIMENSION>(count - *got)));
  return true;
}

bool finish(Decoder& d) {
  if (setjmp(d.errors.jump) != 0) return false;
  jpeg_finish_decompress(&d.info);
  return true;
}

core::Error decoder_error(const Decoder& d) { return core::fail(std::string("TurboJPEG error: ") + d.errors.text); }

}  // namespace

core::Result<void> jpeg_decode_bands(std::span<const std::uint8_t> jpeg, int num, int denom, std::size_t margin,
                                     const JpegBands& out) {
  Decoder d;
  if (!start(d, jpeg, num, denom)) return decoder_error(d);
  const int width = static_cast<int>(d.info.output_width), height = static_cast<int>(d.info.output_height);
  if (d.info.output_components != 3) return core::fail("TurboJPEG error: not an RGB decode");
  VT_CHECK(out.begin(width, height));
  const std::size_t line = static_cast<std::size_t>(width) * 3;
  std::vector<std::uint8_t> band(line * kBandRows + margin);
  JSAMPROW rows[kBandRows];
  for (int i = 0; i < kBandRows; ++i) rows[i] = band.data() + line * static_cast<std::size_t>(i);
  for (int done = 0; done < height;) {
    int got = 0;
    if (!read_rows(d, rows, kBandRows, &got)) return decoder_error(d);
    if (d.errors.warned) return decoder_error(d);
    if (got <= 0) return core::fail("TurboJPEG error: no rows decoded");
    VT_CHECK(out.band(band.data(), got));
    done += got;
  }
  if (!finish(d) || d.errors.warned) return decoder_error(d);
  return {};
}

}  // namespace vantel::imaging
