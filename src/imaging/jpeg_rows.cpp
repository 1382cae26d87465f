/*
 * Decodes and encodes JPEGs a few rows at a time through libjpeg, so that callers need not hold
 * all pixels at once. Each libjpeg step after setup runs inside `guarded`, which turns the
 * library's error jump into a false result, with the message left in Errors. Decoding goes from
 * `start` through read_rows to `finish`, and encoding follows the same order in JpegRowEncoder.
 * The layout functions read only the header, to tell how much coefficient memory a decode will
 * need.
 */
#include "imaging/jpeg_rows.hpp"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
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
  // Must stay the first member: the callbacks get a pointer to `mgr` and cast it back to Errors.
  jpeg_error_mgr mgr{};
  std::jmp_buf jump{};
  bool warned = false;
  char text[JMSG_LENGTH_MAX] = {};
};

// The message is formatted before the jump and replaces the text of an earlier warning.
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

// The error manager of a decompressor or compressor.
jpeg_error_mgr* error_manager(Errors& errors) {
  // jpeg_std_error fills in every handler, so our two must be set after it.
  jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = on_error;
  errors.mgr.emit_message = on_message;
  return &errors.mgr;
}

// Runs one libjpeg step, false when it failed. The jump lands in this
// frame, which holds nothing across it; `step` is a lambda capturing by
// reference, whose objects outlive the call.
template <class Step>
bool guarded(Errors& errors, Step&& step) {
  // setjmp answers 0 when first called and 1 when on_error jumps back. The jump skips destructors,
  // so a step must not create objects that need one.
  if (setjmp(errors.jump) != 0) return false;
  step();
  return true;
}

// The decompressor of one call.
struct Decoder {
  jpeg_decompress_struct info{};
  Errors errors;
  Decoder() {
    // libjpeg reports even creation errors through `err`, so it is set first. It points into this
    // object, which is why copying is deleted.
    info.err = error_manager(errors);
    jpeg_create_decompress(&info);
  }
  ~Decoder() { jpeg_destroy_decompress(&info); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

bool read_header(Decoder& d, std::span<const std::uint8_t> jpeg) {
  return guarded(d.errors, [&] {
    // libjpeg keeps a pointer to the bytes and does not copy them, so they must outlive the
    // reading.
    jpeg_mem_src(&d.info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d.info, TRUE);
  });
}

bool read_header(Decoder& d, std::FILE* file) {
  return guarded(d.errors, [&] {
    jpeg_stdio_src(&d.info, file);
    jpeg_read_header(&d.info, TRUE);
  });
}

bool start(Decoder& d, std::span<const std::uint8_t> jpeg, int num, int denom) {
  return guarded(d.errors, [&] {
    jpeg_mem_src(&d.info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d.info, TRUE);
    // jpeg_read_header resets the decode settings to defaults and jpeg_start_decompress fixes
    // them, so they are set between the two. The scaled size is rounded up: a width of 4001 at 1/2
    // gives 2001.
    d.info.scale_num = static_cast<unsigned int>(num);
    d.info.scale_denom = static_cast<unsigned int>(denom);
    d.info.out_color_space = JCS_EXT_RGB;
    d.info.dct_method = JDCT_ISLOW;
    d.info.do_fancy_upsampling = TRUE;
    jpeg_start_decompress(&d.info);
  });
}

// Reads up to `count` rows into `rows`; false on an error.
bool read_rows(Decoder& d, JSAMPROW* rows, int count, int* got) {
  *got = 0;
  // One libjpeg call may give fewer rows than asked, so it is repeated until the band is full or
  // the image ends. Asking beyond the last row would raise a warning, which jpeg_decode_bands
  // treats as a failure.
  return guarded(d.errors, [&] {
    while (*got < count && d.info.output_scanline < d.info.output_height)
      *got += static_cast<int>(jpeg_read_scanlines(&d.info, rows + *got, static_cast<JDIMENSION>(count - *got)));
  });
}

// Reads on to the end marker, so it can still raise a warning after the last row.
bool finish(Decoder& d) {
  return guarded(d.errors, [&] { jpeg_finish_decompress(&d.info); });
}

core::Error decoder_error(const Decoder& d) { return core::fail(std::string("TurboJPEG error: ") + d.errors.text); }

// ------------------------------------------------------------ encoder

// The compressed bytes grow in a vector of our own.
struct VectorDestination {
  // First member for the same reason as in Errors: info->dest is cast back to the whole struct.
  jpeg_destination_mgr mgr{};
  std::vector<std::uint8_t> bytes;
};

void init_destination(j_compress_ptr info) {
  auto* d = reinterpret_cast<VectorDestination*>(info->dest);
  // While encoding, the vector's size is the buffer's size, at least 64 KiB, and not the count of
  // bytes written.
  d->bytes.resize(std::max<std::size_t>(d->bytes.capacity(), 1 << 16));
  d->mgr.next_output_byte = d->bytes.data();
  d->mgr.free_in_buffer = d->bytes.size();
}

boolean empty_destination(j_compress_ptr info) {
  auto* d = reinterpret_cast<VectorDestination*>(info->dest);
  const std::size_t used = d->bytes.size();
  // libjpeg calls this when the buffer is full, so all of it counts as used. 65536 bytes grow to
  // 131072 and writing resumes at 65536. Both pointers are set anew because the resize may move
  // the data.
  d->bytes.resize(used * 2);
  d->mgr.next_output_byte = d->bytes.data() + used;
  d->mgr.free_in_buffer = d->bytes.size() - used;
  return TRUE;
}

void term_destination(j_compress_ptr info) {
  auto* d = reinterpret_cast<VectorDestination*>(info->dest);
  // Cuts off the unused tail: a buffer of 131072 with 31072 free ends as 100000 bytes.
  d->bytes.resize(d->bytes.size() - d->mgr.free_in_buffer);
}

struct Encoder {
  jpeg_compress_struct info{};
  Errors errors;
  VectorDestination dest;
  Encoder() {
    info.err = error_manager(errors);
    jpeg_create_compress(&info);
    dest.mgr.init_destination = init_destination;
    dest.mgr.empty_output_buffer = empty_destination;
    dest.mgr.term_destination = term_destination;
    info.dest = &dest.mgr;
  }
  ~Encoder() { jpeg_destroy_compress(&info); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
};

// TurboJPEG's settings for RGB pixels at 4:2:0: libjpeg's defaults, the
// quality with baseline tables, its fast DCT below quality 96 and the
// accurate one from there, YCbCr with luma sampled twice as densely.
bool start_encode(Encoder& e, int width, int height, int quality) {
  return guarded(e.errors, [&] {
    e.info.image_width = static_cast<JDIMENSION>(width);
    e.info.image_height = static_cast<JDIMENSION>(height);
    // jpeg_set_defaults chooses its settings from the input colour space, so that is set before
    // it.
    e.info.in_color_space = JCS_EXT_RGB;
    e.info.input_components = 3;
    jpeg_set_defaults(&e.info);
    jpeg_set_quality(&e.info, quality, TRUE);
    e.info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    // Also sets the sampling factors of the components, so the factors below must come after it.
    jpeg_set_colorspace(&e.info, JCS_YCbCr);
    e.info.comp_info[0].h_samp_factor = 2;
    e.info.comp_info[0].v_samp_factor = 2;
    for (int c = 1; c < 3; ++c) {
      e.info.comp_info[c].h_samp_factor = 1;
      e.info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&e.info, TRUE);
  });
}

bool write_rows(Encoder& e, JSAMPROW* rows, int count) {
  return guarded(e.errors, [&] {
    // jpeg_write_scanlines may take fewer rows than offered; the rest are offered again.
    for (int done = 0; done < count;)
      done += static_cast<int>(jpeg_write_scanlines(&e.info, rows + done, static_cast<JDIMENSION>(count - done)));
  });
}

bool finish_encode(Encoder& e) {
  return guarded(e.errors, [&] { jpeg_finish_compress(&e.info); });
}

core::Error encoder_error(const Encoder& e) { return core::fail(std::string("TurboJPEG error: ") + e.errors.text); }

}  // namespace

// Kept on the heap, so the pointers libjpeg holds into the encoder stay valid.
struct JpegRowEncoder::State {
  Encoder encoder;
  std::vector<JSAMPROW> rows;
  int width = 0;
  bool started = false;
};

JpegRowEncoder::JpegRowEncoder() = default;
// Defined here, where State is complete, because deleting it through the smart pointer needs that.
JpegRowEncoder::~JpegRowEncoder() = default;

core::Result<void> JpegRowEncoder::start(int width, int height, int quality) {
  // A new State drops an earlier image, finished or not. `started` is set only on success, so
  // write and finish refuse to run after a failed start.
  s_ = std::make_unique<State>();
  if (!start_encode(s_->encoder, width, height, quality)) return encoder_error(s_->encoder);
  s_->width = width;
  s_->started = true;
  return {};
}

// `rows` holds `count` packed rows of width * 3 bytes, from the top of the image down. All rows of
// the height given to start must be written before finish.
core::Result<void> JpegRowEncoder::write(const std::uint8_t* rows, int count) {
  if (!s_ || !s_->started) return core::fail("TurboJPEG error: the encoder was not started");
  s_->rows.resize(static_cast<std::size_t>(count));
  const std::size_t line = static_cast<std::size_t>(s_->width) * 3;
  for (int i = 0; i < count; ++i)
    s_->rows[static_cast<std::size_t>(i)] = const_cast<JSAMPROW>(rows + line * static_cast<std::size_t>(i));
  if (!write_rows(s_->encoder, s_->rows.data(), count)) return encoder_error(s_->encoder);
  return {};
}

core::Result<std::vector<std::uint8_t>> JpegRowEncoder::finish() {
  if (!s_ || !s_->started) return core::fail("TurboJPEG error: the encoder was not started");
  if (!finish_encode(s_->encoder)) return encoder_error(s_->encoder);
  // The bytes are moved out, so a second finish fails until start is called again.
  s_->started = false;
  return std::move(s_->encoder.dest.bytes);
}

namespace {

JpegLayout layout_of(Decoder& d) {
  JpegLayout layout;
  // With several scans, as in progressive files, libjpeg keeps the coefficients of the whole image
  // in memory; otherwise the byte count keeps its initial value.
  layout.whole_coefficients = jpeg_has_multiple_scans(&d.info) != 0;
  if (!layout.whole_coefficients) return layout;
  for (int c = 0; c < d.info.num_components; ++c) {
    const jpeg_component_info& comp = d.info.comp_info[c];
    // Blocks are rounded up to whole sampling units. For 100x100 at 4:2:0, luma has 13x13 blocks,
    // rounded to 14x14, and each chroma plane 7x7. That makes 294 blocks of 128 bytes, or 37632
    // bytes.
    const auto round_up = [](std::uint64_t n, std::uint64_t m) { return (n + m - 1) / m * m; };
    layout.coefficient_bytes += round_up(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
                                round_up(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor)) *
                                sizeof(JBLOCK);
  }
  return layout;
}

}  // namespace

core::Result<JpegLayout> jpeg_layout(std::span<const std::uint8_t> jpeg) {
  Decoder d;
  if (!read_header(d, jpeg)) return decoder_error(d);
  return layout_of(d);
}

core::Result<JpegLayout> jpeg_layout(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
  if (file == nullptr) return core::fail(std::strerror(errno));
  // Declared after `file`, so it is destroyed before the file is closed.
  Decoder d;
  if (!read_header(d, file.get())) return decoder_error(d);
  return layout_of(d);
}

// Calls out.begin once with the scaled size, then out.band from the top down. An error from either
// ends the decode. Bands may already have been handed over when a failure is found, so they count
// only if the whole call succeeds.
core::Result<void> jpeg_decode_bands(std::span<const std::uint8_t> jpeg, int num, int denom, const JpegBands& out) {
  Decoder d;
  if (!start(d, jpeg, num, denom)) return decoder_error(d);
  const int width = static_cast<int>(d.info.output_width), height = static_cast<int>(d.info.output_height);
  if (d.info.output_components != 3) return core::fail("TurboJPEG error: not an RGB decode");
  VT_CHECK(out.begin(width, height));
  const std::size_t line = static_cast<std::size_t>(width) * 3;
  // One buffer serves all bands, so the receiver must be done with the rows, or have copied them,
  // before it returns.
  std::vector<std::uint8_t> band(line * kBandRows);
  JSAMPROW rows[kBandRows];
  for (int i = 0; i < kBandRows; ++i) rows[i] = band.data() + line * static_cast<std::size_t>(i);
  // Each band but the last is full: a height of 40 gives 16, 16 and 8 rows.
  for (int done = 0; done < height;) {
    int got = 0;
    if (!read_rows(d, rows, kBandRows, &got)) return decoder_error(d);
    // Any warning fails the decode here, and it is checked before the band is handed on.
    if (d.errors.warned) return decoder_error(d);
    if (got <= 0) return core::fail("TurboJPEG error: no rows decoded");
    VT_CHECK(out.band(band.data(), got));
    done += got;
  }
  if (!finish(d) || d.errors.warned) return decoder_error(d);
  return {};
}

}  // namespace vantel::imaging
