#include "imaging/png_rows.hpp"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <string>

namespace vantel::imaging {

// libpng reports an error by jumping back to the step that was running,
// which then fails with the text kept here. Each step is a function of its
// own holding nothing but plain values across the jump.
struct PngRows::State {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char error[256] = {};
  ~State() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    if (file != nullptr) std::fclose(file);
  }
};

namespace {

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<char*>(png_get_error_ptr(png));
  std::snprintf(error, 256, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The text libvips' PNG loader (libpng too) gives for the same file, so a
// damaged PNG reads the same whichever way it is decoded.
core::Error png_failure() { return core::fail("vipspng: libpng read error"); }

bool read_header(png_structp png, png_infop info, int* width, int* height, int* sample_bytes, bool* interlaced) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if ((colour & PNG_COLOR_MASK_ALPHA) != 0) png_set_strip_alpha(png);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (depth == 16) png_set_swap(png);  // PNG stores 16-bit samples big-endian
#endif
  *interlaced = interlace != PNG_INTERLACE_NONE;
  png_read_update_info(png, info);
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  *sample_bytes = png_get_bit_depth(png, info) == 16 ? 2 : 1;
  return png_get_channels(png, info) == 3;
}

bool read_one_row(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_row(png, row, nullptr);
  return true;
}

bool read_end(png_structp png) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

PngRows::PngRows() : state_(std::make_unique<State>()) {}
PngRows::~PngRows() = default;

core::Result<void> PngRows::open(const std::filesystem::path& path) {
  State& s = *state_;
  s.file = std::fopen(path.c_str(), "rbe");
  if (s.file == nullptr) return core::fail(std::strerror(errno));
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s.error, on_error, on_warning);
  if (s.png == nullptr) return core::fail("vipspng: out of memory");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return core::fail("vipspng: out of memory");
  // Sizes are checked against the pixel cap before any row is read.
  png_set_user_limits(s.png, 0x7fffffff, 0x7fffffff);
  png_init_io(s.png, s.file);
  if (!read_header(s.png, s.info, &width_, &height_, &sample_bytes_, &interlaced_)) {
    if (s.error[0] == '\0') return core::fail("vipspng: not an RGB image");
    return png_failure();
  }
  return {};
}

core::Result<void> PngRows::read_row(std::uint8_t* row) {
  if (!read_one_row(state_->png, row)) return png_failure();
  return {};
}

core::Result<void> PngRows::finish() {
  if (!read_end(state_->png)) return png_failure();
  return {};
}

namespace {

// The passes holding pixels: an image narrower or shorter than eight
// pixels has empty ones, which the file does not store.
bool pass_stored(int width, int height, int pass) {
  return PNG_PASS_COLS(static_cast<png_uint_32>(width), pass) > 0 &&
         PNG_PASS_ROWS(static_cast<png_uint_32>(height), pass) > 0;
}

}  // namespace

PngPasses::PngPasses(std::unique_ptr<PngRows> png) : png_(std::move(png)) {
  set_shape(png_->width(), png_->height(), png_->sample_bytes());
}

core::Result<void> PngPasses::read(PixelSink& sink) {
  const auto w = static_cast<png_uint_32>(width_), h = static_cast<png_uint_32>(height_);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(sample_bytes_));
  for (int pass = 0; pass < 7; ++pass) {
    if (!pass_stored(width_, height_, pass)) continue;
    const int cols = static_cast<int>(PNG_PASS_COLS(w, pass));
    const int rows = static_cast<int>(PNG_PASS_ROWS(h, pass));
    for (int r = 0; r < rows; ++r) {
      VT_CHECK(png_->read_row(row.data()));
      sink.add({static_cast<int>(PNG_PASS_START_ROW(pass)) + (r << PNG_PASS_ROW_SHIFT(pass)),
                static_cast<int>(PNG_PASS_START_COL(pass)), 1 << PNG_PASS_COL_SHIFT(pass), cols, row.data()});
    }
  }
  sink.rows_done(height_);
  return png_->finish();
}

core::Result<void> PngAdam7Rows::open(const std::filesystem::path& path) {
  std::vector<std::uint8_t> skipped;
  for (int pass = 0; pass < 7; ++pass) {
    auto png = std::make_unique<PngRows>();
    VT_CHECK(png->open(path));
    if (pass == 0) {
      set_shape(png->width(), png->height(), png->sample_bytes());
      if (!png->interlaced()) return core::fail("vipspng: not an interlaced image");
      pass_row_.resize(static_cast<std::size_t>(width_) * 3 * static_cast<std::size_t>(sample_bytes_));
      skipped.resize(pass_row_.size());
    }
    if (!pass_stored(width_, height_, pass)) continue;
    // Past the rows of the passes before this one.
    for (int before = 0; before < pass; ++before) {
      if (!pass_stored(width_, height_, before)) continue;
      for (png_uint_32 r = 0; r < PNG_PASS_ROWS(static_cast<png_uint_32>(height_), before); ++r)
        VT_CHECK(png->read_row(skipped.data()));
    }
    passes_[static_cast<std::size_t>(pass)] = std::move(png);
    last_pass_ = pass;
  }
  return {};
}

core::Result<void> PngAdam7Rows::read_row(std::uint8_t* row) {
  const int y = next_row_++;
  const std::size_t pixel = 3 * static_cast<std::size_t>(sample_bytes_);
  for (int pass = 0; pass < 7; ++pass) {
    auto& png = passes_[static_cast<std::size_t>(pass)];
    if (png == nullptr || !PNG_ROW_IN_INTERLACE_PASS(static_cast<png_uint_32>(y), pass)) continue;
    VT_CHECK(png->read_row(pass_row_.data()));
    const int cols = static_cast<int>(PNG_PASS_COLS(static_cast<png_uint_32>(width_), pass));
    const std::size_t x0 = PNG_PASS_START_COL(pass), step = std::size_t{1} << PNG_PASS_COL_SHIFT(pass);
    for (int i = 0; i < cols; ++i)
      std::memcpy(row + (x0 + static_cast<std::size_t>(i) * step) * pixel,
                  pass_row_.data() + static_cast<std::size_t>(i) * pixel, pixel);
  }
  return {};
}

// The reader of the last pass has read the whole image data: it checks
// the end of the file (the others stop where their pass does).
core::Result<void> PngAdam7Rows::finish() { return passes_[static_cast<std::size_t>(last_pass_)]->finish(); }

}  // namespace vantel::imaging
