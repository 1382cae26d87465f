/*
 * Decodes the first image of a TIFF into packed RGB rows of 8 or 16 bits a sample, a strip,
 * scanline or tile at a time. open_file reads the tags once and decides whether the layout can be
 * handled; the two open functions refuse the rest and then move the open file into a reader, which
 * owns it until destroyed. Row readers count their own rows, so callers take them in order from
 * the top, one call per row. libtiff's messages gather in one buffer per file and are emptied into
 * the error when a read fails.
 */
#include "imaging/tiff_rows.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vantel::imaging {

namespace {

constexpr std::uint64_t kWholeStripBytes = 16ull << 20;

// libtiff's errors on this file, each "module: message", as libvips words
// them ("TIFFFillStrip: Read error at scanline ...").
struct Errors {
  std::string text;
};

// Messages add up, parted by a space, because one failed read can report several; each is cut at
// 511 characters. Returning 1 tells libtiff the message is dealt with, so it does not go on to the
// process-wide handler.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* errors = static_cast<Errors*>(user);
  char message[512];
  std::vsnprintf(message, sizeof message, fmt, ap);
  if (!errors->text.empty()) errors->text += ' ';
  if (module != nullptr) errors->text += std::string(module) + ": ";
  errors->text += message;
  return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// An open file and what its first directory declares.
struct Opened {
  // On the heap because libtiff keeps its address as handler data while the Opened is moved into a
  // reader. Declared before tif so that it is destroyed after it: closing the file may still
  // report an error.
  std::unique_ptr<Errors> errors = std::make_unique<Errors>();
  std::unique_ptr<TIFF, Closer> tif;
  TiffLayout layout;
  int width = 0, height = 0, samples = 0;
  bool grey = false;

  // What libvips' loader adds when a read fails.
  core::Error failure() {
    std::string text = errors->text.empty() ? std::string() : errors->text + " ";
    errors->text.clear();
    return core::fail(text + "tiff2vips: read error");
  }
};

core::Result<Opened> open_file(const std::filesystem::path& path) {
  Opened o;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, o.errors.get());
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, nullptr);
  // "m": read through the file, never mapped (a mapped file's pages count
  // as the process's memory while they are touched).
  o.tif.reset(TIFFOpenExt(path.c_str(), "rm", options));
  TIFFOpenOptionsFree(options);
  if (o.tif == nullptr) return core::fail(o.errors->text.empty() ? "tiff2vips: unable to open" : o.errors->text);
  TIFF* t = o.tif.get();
  std::uint32_t w = 0, h = 0;
  std::uint16_t bits = 0, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT,
                compression = COMPRESSION_NONE;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
  // Without a photometric tag the samples have no known meaning: the file counts as opened, but
  // layout.readable keeps its default false and the sizes stay 0.
  if (TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) != 1) return o;
  o.width = static_cast<int>(w);
  o.height = static_cast<int>(h);
  o.samples = spp;
  o.layout.tiled = TIFFIsTiled(t) != 0;
  if (o.layout.tiled) {
    std::uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    o.layout.tile_width = static_cast<int>(tw);
    o.layout.tile_height = static_cast<int>(th);
  } else {
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &o.layout.rows_per_strip);
  }
  // The colour mode has to be set before a reader asks libtiff for strip, tile or line sizes,
  // since subsampled YCbCr packs into fewer bytes than the RGB it becomes. The local photometric
  // follows, so the checks below treat the file as RGB.
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && bits == 8) {
    // Decoded to RGB by libjpeg, as libvips asks.
    TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    photometric = PHOTOMETRIC_RGB;
  }
  // 16-bit RGBA gives 4 * 2 = 8 bytes a pixel and 2 a sample. Depths under 8 bits would divide to
  // 0 and are raised to 1; they are not readable anyway.
  o.layout.pixel_bytes = spp * std::max(1, bits / 8);
  o.layout.sample_bytes = std::max(1, bits / 8);
  o.grey = photometric == PHOTOMETRIC_MINISBLACK;
  // The readers only copy samples, with no inversion, palette look-up or depth change, so just the
  // layouts for which that is right pass. Other photometric values, such as white-is-zero or
  // palette, leave readable false.
  o.layout.readable = w > 0 && h > 0 && (bits == 8 || bits == 16) && format == SAMPLEFORMAT_UINT &&
                      planar == PLANARCONFIG_CONTIG && compression != COMPRESSION_OJPEG &&
                      TIFFIsCODECConfigured(compression) != 0 &&
                      ((o.grey && (spp == 1 || spp == 2)) ||
                       (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)));
  return o;
}

// Source samples (grey or RGB, with or without an extra sample) as RGB.
template <class Sample>
void to_rgb(const std::uint8_t* in, std::uint8_t* out, int count, int samples, bool grey) {
  // Stepping the input by samples and the output by 3 skips any extra sample: RGBA 10 20 30 255
  // becomes 10 20 30, and grey with alpha 7 255 becomes 7 7 7.
  const auto* s = reinterpret_cast<const Sample*>(in);
  auto* d = reinterpret_cast<Sample*>(out);
  for (int i = 0; i < count; ++i, s += samples, d += 3) {
    d[0] = s[0];
    d[1] = grey ? s[0] : s[1];
    d[2] = grey ? s[0] : s[2];
  }
}

void to_rgb(const Opened& o, const std::uint8_t* in, std::uint8_t* out, int count) {
  if (o.layout.sample_bytes == 2)
    to_rgb<std::uint16_t>(in, out, count, o.samples, o.grey);
  else
    to_rgb<std::uint8_t>(in, out, count, o.samples, o.grey);
}

bool needs_conversion(const Opened& o) { return o.grey || o.samples != 3; }

class TiffStrips : public RowReader {
 public:
  explicit TiffStrips(Opened o) : o_(std::move(o)) {
    set_shape(o_.width, o_.height, o_.layout.sample_bytes);
    TIFF* t = o_.tif.get();
    // rows_per_strip can exceed the height, and is 4294967295 when the tag is missing, so it is
    // capped at the height. For 4000-pixel 8-bit RGB, strips of 64 rows take 768,000 bytes and are
    // read whole; a single strip of 3000 rows takes 36,000,000 and goes by scanline.
    const std::uint64_t strip = TIFFVStripSize64(t, std::min<std::uint32_t>(o_.layout.rows_per_strip, o_.height));
    whole_strips_ = strip > 0 && strip <= kWholeStripBytes;
    line_ = static_cast<std::size_t>(TIFFScanlineSize64(t));
    if (whole_strips_) strip_.resize(static_cast<std::size_t>(strip));
    else if (needs_conversion(o_)) strip_.resize(line_);
  }

  core::Result<void> read_row(std::uint8_t* row) override {
    const int y = next_++;
    const std::uint8_t* line = nullptr;
    if (whole_strips_) {
      const auto per_strip = static_cast<int>(std::min<std::uint32_t>(o_.layout.rows_per_strip, o_.height));
      const int strip = y / per_strip;
      if (strip != loaded_) {
        // As libvips asks (no size: read through libtiff's own buffer).
        if (TIFFReadEncodedStrip(o_.tif.get(), static_cast<std::uint32_t>(strip), strip_.data(), -1) < 0)
          return o_.failure();
        loaded_ = strip;
      }
      line = strip_.data() + static_cast<std::size_t>(y - strip * per_strip) * line_;
    } else {
      // Rows are asked for in rising order, as compressed strips need. Without conversion the
      // caller's buffer is the target, and the copy below is skipped.
      std::uint8_t* into = needs_conversion(o_) ? strip_.data() : row;
      if (TIFFReadScanline(o_.tif.get(), into, static_cast<std::uint32_t>(y), 0) < 0) return o_.failure();
      if (into == row) return {};
      line = into;
    }
    if (needs_conversion(o_))
      to_rgb(o_, line, row, width_);
    else
      std::memcpy(row, line, static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(sample_bytes_));
    return {};
  }

  core::Result<void> finish() override { return {}; }

 private:
  Opened o_;
  bool whole_strips_ = false;
  std::size_t line_ = 0;
  std::vector<std::uint8_t> strip_;
  int loaded_ = -1, next_ = 0;
};

// Tile rows top to bottom, each tile left to right: a tile's rows are
// handed over as runs, and the rows of a row of tiles are done after it.
class TiffTiles : public PixelReader {
 public:
  explicit TiffTiles(Opened o) : o_(std::move(o)) {
    set_shape(o_.width, o_.height, o_.layout.sample_bytes);
  }
  int rows_in_flight() const override { return o_.layout.tile_height; }

  core::Result<void> read(PixelSink& sink) override {
    TIFF* t = o_.tif.get();
    const int tw = o_.layout.tile_width, th = o_.layout.tile_height;
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize64(t)));
    std::vector<std::uint8_t> rgb;
    if (needs_conversion(o_)) rgb.resize(static_cast<std::size_t>(tw) * 3 * static_cast<std::size_t>(sample_bytes_));
    const std::size_t tile_line = static_cast<std::size_t>(TIFFTileRowSize64(t));
    for (int y0 = 0; y0 < height_; y0 += th) {
      for (int x0 = 0; x0 < width_; x0 += tw) {
        if (TIFFReadTile(t, tile.data(), static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0), 0, 0) < 0)
          return o_.failure();
        // Tiles on the right and bottom edges are decoded at full size, padding included, and cut
        // here: at width 1000 with 256-pixel tiles the last one starts at 768 and gives 232
        // pixels.
        const int count = std::min(tw, width_ - x0);
        for (int r = 0; r < th && y0 + r < height_; ++r) {
          const std::uint8_t* line = tile.data() + static_cast<std::size_t>(r) * tile_line;
          if (!rgb.empty()) {
            to_rgb(o_, line, rgb.data(), count);
            line = rgb.data();
          }
          // line points into a buffer that the next run or tile overwrites, so the sink has to use
          // the pixels before add returns.
          sink.add({y0 + r, x0, 1, count, line});
        }
      }
      sink.rows_done(std::min(height_, y0 + th));
    }
    return {};
  }

 private:
  Opened o_;
};

// A tiled file top to bottom: each row of tiles decoded into one band of
// RGB rows, handed over a row at a time.
class TiffTileRows : public RowReader {
 public:
  explicit TiffTileRows(Opened o) : o_(std::move(o)) {
    set_shape(o_.width, o_.height, o_.layout.sample_bytes);
    line_ = static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(sample_bytes_);
  }

  core::Result<void> read_row(std::uint8_t* row) override {
    const int y = next_++;
    const int th = o_.layout.tile_height, tw = o_.layout.tile_width;
    if (y % th == 0) {
      TIFF* t = o_.tif.get();
      if (tile_.empty()) {
        tile_.resize(static_cast<std::size_t>(TIFFTileSize64(t)));
        band_.resize(line_ * static_cast<std::size_t>(th));
      }
      const std::size_t tile_line = static_cast<std::size_t>(TIFFTileRowSize64(t));
      const std::size_t pixel = 3 * static_cast<std::size_t>(sample_bytes_);
      for (int x0 = 0; x0 < width_; x0 += tw) {
        if (TIFFReadTile(t, tile_.data(), static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y), 0, 0) < 0)
          return o_.failure();
        const int count = std::min(tw, width_ - x0);
        for (int r = 0; r < th && y + r < height_; ++r) {
          std::uint8_t* into = band_.data() + static_cast<std::size_t>(r) * line_ + static_cast<std::size_t>(x0) * pixel;
          const std::uint8_t* line = tile_.data() + static_cast<std::size_t>(r) * tile_line;
          if (needs_conversion(o_))
            to_rgb(o_, line, into, count);
          else
            std::memcpy(into, line, static_cast<std::size_t>(count) * pixel);
        }
      }
    }
    std::memcpy(row, band_.data() + static_cast<std::size_t>(y % th) * line_, line_);
    return {};
  }

  core::Result<void> finish() override { return {}; }

 private:
  Opened o_;
  std::size_t line_ = 0;
  std::vector<std::uint8_t> tile_, band_;
  int next_ = 0;
};

}  // namespace

std::uint64_t TiffLayout::rows_bytes(int width) const {
  if (!tiled) return 0;
  // Worked out in 64 bits to keep large products from overflowing an int. Width 10000 with 256 x
  // 256 tiles of 8-bit RGBA: 7,680,000 for the band plus 262,144 for the tile, 7,942,144 in all.
  const auto band = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(tile_height) * 3 *
                    static_cast<std::uint64_t>(sample_bytes);
  return band + static_cast<std::uint64_t>(tile_width) * static_cast<std::uint64_t>(tile_height) *
                    static_cast<std::uint64_t>(pixel_bytes);
}

core::Result<TiffLayout> tiff_layout(const std::filesystem::path& path) {
  // An unsupported layout is not an error here: the caller gets it with readable false. The file
  // is closed again on return.
  VT_TRY(auto o, open_file(path));
  return o.layout;
}

core::Result<std::unique_ptr<PixelReader>> open_tiff_pixels(const std::filesystem::path& path) {
  VT_TRY(auto o, open_file(path));
  if (!o.layout.readable) return core::fail("tiff2vips: layout not read by rows");
  if (o.layout.tiled) return std::unique_ptr<PixelReader>(std::make_unique<TiffTiles>(std::move(o)));
  return std::unique_ptr<PixelReader>(std::make_unique<TiffStrips>(std::move(o)));
}

core::Result<std::unique_ptr<RowReader>> open_tiff_rows(const std::filesystem::path& path) {
  VT_TRY(auto o, open_file(path));
  if (!o.layout.readable) return core::fail("tiff2vips: layout not read by rows");
  if (o.layout.tiled) return std::unique_ptr<RowReader>(std::make_unique<TiffTileRows>(std::move(o)));
  return std::unique_ptr<RowReader>(std::make_unique<TiffStrips>(std::move(o)));
}

}  // namespace vantel::imaging
