// Sources whose data stop before their last row (a half-copied camera file)
// fail their item with the decoder's text instead of giving variants with a
// grey or repeated lower part; a JPEG that lacks only its end marker decodes.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <vips/vips.h>

#include <spdlog/sinks/base_sink.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "imaging/decode_budget.hpp"
#include "imaging/jpeg.hpp"
#include "imaging/variant_writer.hpp"
#include "support/events.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace vantel {
namespace {

namespace fs = std::filesystem;
using core::Json;
using imaging::RgbImage;
using test::TempDir;

constexpr const char* kA = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kC = "9b2e4a1c-3f5d-4e6a-8b7c-1d2e3f4a5b6c";
constexpr const char* kJpegCut = "TurboJPEG error: Premature end of JPEG file";

constexpr int kW = 640;
constexpr int kH = 480;

// Noise with a slope: every row costs about as many bytes as the next, so a
// cut at n % of the file loses the last rows; the slope shows which rows.
RgbImage noisy() {
  RgbImage img{kW, kH, std::vector<std::uint8_t>(static_cast<std::size_t>(kW) * kH * 3)};
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const auto row = static_cast<int>(i / (kW * 3));
    img.pixels[i] = static_cast<std::uint8_t>(((seed >> 24) & 0x3F) + row * 160 / kH);
  }
  return img;
}

std::vector<std::uint8_t> jpeg_bytes(bool progressive = false) {
  void* h = tjInitCompress();
  const RgbImage img = noisy();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
  const bool ok =
      tjCompress2(h, img.pixels.data(), kW, kW * 3, kH, TJPF_RGB, &out, &size, TJSAMP_420, 90, flags) == 0;
  std::vector<std::uint8_t> bytes =
      ok ? std::vector<std::uint8_t>(out, out + size) : std::vector<std::uint8_t>{};
  tjFree(out);
  tjDestroy(h);
  return bytes;
}

std::vector<std::uint8_t> vips_bytes(const char* suffix) {
  const RgbImage img = noisy();
  VipsImage* v =
      vips_image_new_from_memory_copy(img.pixels.data(), img.pixels.size(), kW, kH, 3, VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  size_t size = 0;
  const bool ok = v != nullptr && vips_image_write_to_buffer(v, suffix, &buf, &size, nullptr) == 0;
  if (v != nullptr) g_object_unref(v);
  std::vector<std::uint8_t> bytes;
  if (ok) bytes.assign(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + size);
  g_free(buf);
  return bytes;
}

// A TIFF whose directory comes first and whose rows follow in strips of 8,
// uncompressed: cut in half, it still opens and its lower strips are gone.
std::vector<std::uint8_t> tiff_bytes() {
  const RgbImage img = noisy();
  constexpr int kRows = 8;
  constexpr int kStrips = kH / kRows;
  constexpr std::uint32_t kEntries = 10;
  constexpr std::uint32_t kIfd = 8;
  constexpr std::uint32_t kOffsets = kIfd + 2 + kEntries * 12 + 4;
  constexpr std::uint32_t kCounts = kOffsets + kStrips * 4;
  constexpr std::uint32_t kBits = kCounts + kStrips * 4;
  constexpr std::uint32_t kData = kBits + 6;
  std::vector<std::uint8_t> out = {'I', 'I', 42, 0, kIfd, 0, 0, 0};
  auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    if (type == 3 && count == 1) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  u16(kEntries);
  entry(256, 3, 1, kW);     // width
  entry(257, 3, 1, kH);     // height
  entry(258, 3, 3, kBits);  // 8 bits per sample
  entry(259, 3, 1, 1);      // no compression
  entry(262, 3, 1, 2);      // RGB
  entry(273, 4, kStrips, kOffsets);
  entry(277, 3, 1, 3);  // three samples per pixel
  entry(278, 3, 1, kRows);
  entry(279, 4, kStrips, kCounts);
  entry(284, 3, 1, 1);  // interleaved
  u32(0);
  for (std::uint32_t i = 0; i < kStrips; ++i) u32(kData + i * kW * 3 * kRows);
  for (std::uint32_t i = 0; i < kStrips; ++i) u32(kW * 3 * kRows);
  u16(8), u16(8), u16(8);
  out.insert(out.end(), img.pixels.begin(), img.pixels.end());
  return out;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, int percent) {
  bytes.resize(bytes.size() * percent / 100);
  return bytes;
}

void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  ASSERT_FALSE(bytes.empty());
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(imaging::write_file_atomic(fs::path(p.string() + ".part"), p, bytes));
}

RgbImage decode_file(const fs::path& p) {
  auto bytes = imaging::read_file(p);
  EXPECT_TRUE(bytes) << p;
  if (!bytes) return {};
  auto img = imaging::jpeg_decode(*bytes);
  EXPECT_TRUE(img) << img.error_text();
  return img ? *img : RgbImage{};
}

// Mean of the last row's samples: the slope puts it near 190 for the whole
// image, while a cut JPEG decodes its missing rows as flat grey (128).
double last_row_mean(const RgbImage& img) {
  if (img.height == 0) return 0;
  double sum = 0;
  const auto* row = img.pixels.data() + static_cast<std::size_t>(img.height - 1) * img.width * 3;
  for (int i = 0; i < img.width * 3; ++i) sum += row[i];
  return sum / (img.width * 3);
}

// ------------------------------------------------------- the variants

struct Case {
  const char* label;
  const char* file;  // the original's name in the item folder
  std::vector<std::uint8_t> (*bytes)();
  // Empty: the item decodes; else the item's error.
  std::string error;
  // The error of a whole decode, where it differs from the streamed one.
  std::string whole_error = {};
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

void check_case(const Case& c, bool streamed) {
  TempDir root;
  const fs::path item = root / kA;
  write(item / c.file, c.bytes());
  auto done = imaging::generate_variants(kA, root.path(), nullptr);
  if (!c.error.empty()) {
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error_text(), streamed || c.whole_error.empty() ? c.error : c.whole_error);
    EXPECT_FALSE(fs::exists(item / "preview.jpg"));
    EXPECT_FALSE(fs::exists(item / "web.jpg"));
    return;
  }
  ASSERT_TRUE(done) << done.error_text();
  const RgbImage preview = decode_file(item / "preview.jpg");
  EXPECT_EQ(preview.width, kW);
  EXPECT_EQ(preview.height, kH);
  EXPECT_NEAR(last_row_mean(preview), 190, 12);
  if (fs::exists(item / "original_jpg.jpg")) {
    EXPECT_NEAR(last_row_mean(decode_file(item / "original_jpg.jpg")), 190, 12);
  }
}

class TruncatedSource : public ::testing::TestWithParam<Case> {};

TEST_P(TruncatedSource, FailsWithTheDecodersTextOrDecodesWhole) { check_case(GetParam(), false); }

// Lowers the streaming size below these images' decoded bytes, so their
// variants are made in passes over the file, never from a whole decode.
class StreamedLimits {
 protected:
  StreamedLimits() : saved_(imaging::decode_limits()) {
    imaging::set_decode_limits({saved_.budget_bytes, 64 << 10});
  }
  ~StreamedLimits() { imaging::set_decode_limits(saved_); }

 private:
  imaging::DecodeLimits saved_;
};

// The same rule when the source is streamed.
class StreamedTruncatedSource : public ::testing::TestWithParam<Case>, protected StreamedLimits {};

TEST_P(StreamedTruncatedSource, FailsWithTheDecodersTextOrDecodesWhole) { check_case(GetParam(), true); }

const auto kCases = ::testing::Values(Case{"jpeg_cut_at_25", "original.jpg", [] { return cut(jpeg_bytes(), 25); }, kJpegCut},
                      Case{"jpeg_cut_at_50", "original.jpg", [] { return cut(jpeg_bytes(), 50); }, kJpegCut},
                      Case{"jpeg_cut_at_90", "original.jpg", [] { return cut(jpeg_bytes(), 90); }, kJpegCut},
                      Case{"progressive_jpeg_cut_at_90", "original.jpg",
                           [] { return cut(jpeg_bytes(true), 90); }, kJpegCut},
                      Case{"png_cut_at_50", "original.png", [] { return cut(vips_bytes(".png"), 50); },
                           "vipspng: libpng read error"},
                      Case{"tiff_cut_at_50", "original.tiff", [] { return cut(tiff_bytes(), 50); },
                           "TIFFFillStrip: Read error at scanline 224; got 15050 bytes, expected 15360 "
                           "tiff2vips: read error"},
                      Case{"jpeg_without_end_marker", "original.jpg",
                           [] {
                             auto b = jpeg_bytes();
                             b.resize(b.size() - 2);
                             return b;
                           },
                           ""},
                      Case{"progressive_jpeg_without_end_marker", "original.jpg",
                           [] {
                             auto b = jpeg_bytes(true);
                             b.resize(b.size() - 2);
                             return b;
                           },
                           ""},
                      // A warning that does not mean missing data keeps the image.
                      Case{"jpeg_with_stray_bytes_before_its_end_marker", "original.jpg",
                           [] {
                             auto b = jpeg_bytes();
                             b.insert(b.end() - 2, {0x00, 0x00});
                             return b;
                           },
                           ""},
                      Case{"webp_cut_at_50", "original.webp", [] { return cut(vips_bytes(".webp"), 50); },
                           "webp: unable to parse image"},
                      // libvips decodes an interlaced PNG whole, and loses libpng's text there.
                      Case{"interlaced_png_cut_at_50", "original.png",
                           [] { return cut(vips_bytes(".png[interlace]"), 50); }, "vipspng: libpng read error",
                           "region_prepare: failed"},
                      Case{"lossless_webp_cut_at_50", "original.webp",
                           [] { return cut(vips_bytes(".webp[lossless]"), 50); }, "webp: unable to parse image"},
                      // Named .jpe, a JPEG goes through libvips' loader.
                      Case{"jpe_cut_at_50", "original.jpe", [] { return cut(jpeg_bytes(), 50); }, kJpegCut},
                      Case{"jpe_without_end_marker", "original.jpe",
                           [] {
                             auto b = jpeg_bytes();
                             b.resize(b.size() - 2);
                             return b;
                           },
                           ""},
                      Case{"whole_png", "original.png", [] { return vips_bytes(".png"); }, ""},
                      Case{"whole_tiff", "original.tiff", [] { return tiff_bytes(); }, ""},
                      Case{"whole_interlaced_png", "original.png", [] { return vips_bytes(".png[interlace]"); }, ""},
                      Case{"whole_tiled_tiff", "original.tiff",
                           [] { return vips_bytes(".tif[tile,tile_width=128,tile_height=128]"); }, ""},
                      Case{"whole_lossless_webp", "original.webp", [] { return vips_bytes(".webp[lossless]"); }, ""});
const auto kCaseName = [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); };
INSTANTIATE_TEST_SUITE_P(Table, TruncatedSource, kCases, kCaseName);
INSTANTIATE_TEST_SUITE_P(Table, StreamedTruncatedSource, kCases, kCaseName);

// The poster writer decodes through libvips: the same rule holds there.
void check_posters() {
  TempDir root;
  auto whole = jpeg_bytes();
  auto unmarked = whole;
  unmarked.resize(unmarked.size() - 2);
  write(root / "unmarked.jpg", unmarked);
  write(root / "cut.jpg", cut(whole, 60));
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");

  auto done = imaging::write_poster_from_image(core::Folder::open(root / "a").value(), root / "unmarked.jpg", nullptr);
  ASSERT_TRUE(done) << done.error_text();
  EXPECT_NEAR(last_row_mean(decode_file(root / "a" / "preview.jpg")), 190, 12);

  auto failed = imaging::write_poster_from_image(core::Folder::open(root / "b").value(), root / "cut.jpg", nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error_text(), kJpegCut);
  EXPECT_FALSE(fs::exists(root / "b" / "thumb.jpg"));
}

TEST(TruncatedSource, PosterFromAJpegWithoutEndMarkerDecodesFromACutOneFails) { check_posters(); }

class StreamedPoster : public ::testing::Test, protected StreamedLimits {};

TEST_F(StreamedPoster, FromAJpegWithoutEndMarkerDecodesFromACutOneFails) { check_posters(); }

TEST(TruncatedSource, CutItemFailsAloneInItsCall) {
  test::Events events;
  TempDir root;
  auto whole = jpeg_bytes();
  write(root / kA / "original.jpg", whole);
  write(root / kB / "original.jpg", cut(whole, 50));
  auto unmarked = whole;
  unmarked.resize(unmarked.size() - 2);
  write(root / kC / "original.jpg", unmarked);
  const Json args{{"uuids", Json::array({kA, kB, kC})}, {"destDir", root.path().string()}};
  auto answer = test::invoke("generate_variants", args);
  ASSERT_TRUE(answer) << answer.error_text();
  EXPECT_EQ(*answer, Json::array({kB}));
  std::set<std::string> processed;
  for (const auto& [name, payload] : events.seen()) {
    EXPECT_EQ(name, "image-processed");
    processed.insert(payload["uuid"].get<std::string>());
  }
  EXPECT_EQ(processed, (std::set<std::string>{kA, kC}));
  EXPECT_FALSE(fs::exists(root / kB / "preview.jpg"));
  EXPECT_TRUE(fs::exists(root / kC / "web.jpg"));
}

// libvips keeps one error text for the whole process, and the items of a
// call fail side by side: each failing item must still be reported with its
// own decoder's text, never with another item's (nor with a warning a
// decode that went well left behind).
// Keeps each item's failure text from the "[generate_variants] {id} failed: {text}" lines.
class FailureTexts : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::map<std::string, std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(texts_, {});
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& m) override {
    const std::string_view text(m.payload.data(), m.payload.size());
    constexpr std::string_view kTag = "[generate_variants] ", kFailed = " failed: ";
    const auto at = text.find(kFailed);
    if (text.starts_with(kTag) && at != std::string_view::npos)
      texts_[std::string(text.substr(kTag.size(), at - kTag.size()))] = std::string(text.substr(at + kFailed.size()));
  }
  void flush_() override {}

 private:
  std::map<std::string, std::string> texts_;
};

TEST(TruncatedSource, EachFailingItemOfACallHasItsOwnText) {
  auto sink = std::make_shared<FailureTexts>();
  auto& log = core::lib_log();
  const auto level = log.level();
  log.sinks().push_back(sink);
  log.set_level(spdlog::level::err);

  struct Kind {
    const char* file;
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: the item is written
  };
  auto stray = jpeg_bytes();
  stray.insert(stray.end() - 2, {0x00, 0x00});
  const std::vector<Kind> kinds = {
      {"original.png", cut(vips_bytes(".png"), 50), "vipspng: libpng read error"},
      {"original.tiff", cut(tiff_bytes(), 50),
       "TIFFFillStrip: Read error at scanline 224; got 15050 bytes, expected 15360 tiff2vips: read error"},
      {"original.webp", cut(vips_bytes(".webp"), 50), "webp: unable to parse image"},
      // Decodes well, with a warning from libvips' JPEG reader.
      {"original.jpe", stray, ""},
  };
  TempDir root;
  std::vector<std::string> ids;
  std::map<std::string, std::string> want;
  for (int i = 0; i < 24; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i + 1, i + 1);
    const Kind& k = kinds[static_cast<std::size_t>(i) % kinds.size()];
    write(root / id / k.file, k.bytes);
    ids.push_back(id);
    if (!k.error.empty()) want[id] = k.error;
  }
  for (int round = 0; round < 3; ++round) {
    const Json args{{"uuids", ids}, {"destDir", root.path().string()}};
    auto answer = test::invoke("generate_variants", args);
    ASSERT_TRUE(answer) << answer.error_text();
    EXPECT_EQ(sink->take(), want) << "round " << round;
  }
  log.sinks().pop_back();
  log.set_level(level);
}

}  // namespace
}  // namespace vantel
