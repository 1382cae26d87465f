/*
 * Checks how the video driver reads ffmpeg's text, chooses output sizes, builds command lines and
 * reports failures. The parser tests feed hand-written transcripts straight to parse_probe_output,
 * so they need no ffmpeg, and the table suites pin the size and bit rate steps at their edges. The
 * tests of failing programs point VANTEL_FFMPEG at a missing path or at a small shell script for
 * as long as an EnvGuard lives. The last fixture makes a short clip with the ffmpeg found on the
 * PATH and runs probe, encode and extract_frame on it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.hpp"
#include "video/driver.hpp"

namespace vantel::video {
namespace {

// A phone clip as ffmpeg describes it; `video_side` and `audio_side` go
// into the video and the audio stream blocks.
std::string transcript(const std::string& video_side, const std::string& audio_side,
                       const std::string& duration = "00:00:12.34") {
  // The side texts are spliced between whole lines, so each must be empty or end in a newline, or
  // it would run into the stream header that follows. The closing line is what ffmpeg prints when
  // it is given an input and no output.
  return "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mov':\n"
         "  Metadata:\n"
         "    major_brand     : qt  \n"
         "    creation_time   : 2024-06-01T12:00:00.000000Z\n"
         "    com.apple.quicktime.make: Apple\n"
         "    com.apple.quicktime.model: iPhone 15 Pro\n"
         "  Duration: " +
         duration +
         ", start: 0.000000, bitrate: 9000 kb/s\n"
         "  Stream #0:0[0x1](und): Video: hevc (Main) (hvc1 / 0x31637668), yuv420p(tv, bt709), 1920x1080, "
         "8000 kb/s, "
         "29.97 fps, 29.97 tbr, 600 tbn (default)\n"
         "    Metadata:\n"
         "      handler_name    : Core Media Video\n" +
         video_side +
         "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, stereo, fltp, 160 kb/s "
         "(default)\n"
         "    Metadata:\n"
         "      handler_name    : Core Media Audio\n" +
         audio_side + "At least one output file must be specified\n";
}

TEST(Probe, ReadsThePhoneClip) {
  auto meta = parse_probe_output(transcript("", ""));
  ASSERT_TRUE(meta.ok()) << meta.error_text();
  EXPECT_EQ(meta->width, 1920u);
  EXPECT_EQ(meta->height, 1080u);
  // 12.34 s is 12 * 1000 + 340 = 12340 ms: the two decimals are hundredths of a second, not a
  // count of milliseconds.
  EXPECT_EQ(meta->duration_ms, 12340u);
  EXPECT_DOUBLE_EQ(meta->fps, 29.97);
  EXPECT_EQ(meta->codec, "hevc");
  EXPECT_EQ(meta->make, "Apple");
  EXPECT_EQ(meta->model, "iPhone 15 Pro");
  EXPECT_EQ(meta->creation_time, "2024-06-01T12:00:00.000000Z");
  // No location line was given, so the optional stays empty rather than holding the real place 0,
  // 0.
  EXPECT_FALSE(meta->location.has_value());
}

// A quarter turn swaps the sides: 1920x1080 as stored is reported as 1080x1920, the size a viewer
// sees.
TEST(Probe, DisplayMatrixInTheVideoBlockTurnsTheSize) {
  auto meta =
      parse_probe_output(transcript("    Side data:\n      displaymatrix: rotation of -90.00 degrees\n", ""));
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->width, 1080u);
  EXPECT_EQ(meta->height, 1920u);
}

// The same rotation lines placed after the audio header must be ignored. A parser that searched
// the whole text for them would report 1080x1920 here.
TEST(Probe, RotationUnderTheAudioStreamChangesNothing) {
  auto meta = parse_probe_output(transcript(
      "", "    Side data:\n      displaymatrix: rotation of -90.00 degrees\n      rotate          : 90\n"));
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->width, 1920u);
  EXPECT_EQ(meta->height, 1080u);
}

// 270 degrees is an odd number of quarter turns and swaps the sides; 180 is an even number and
// leaves them alone.
TEST(Probe, RotateTagAndHalfTurns) {
  auto turned = parse_probe_output(transcript("      rotate          : 270\n", ""));
  ASSERT_TRUE(turned.ok());
  EXPECT_EQ(turned->width, 1080u);
  auto upside_down = parse_probe_output(transcript("      displaymatrix: rotation of 180.00 degrees\n", ""));
  ASSERT_TRUE(upside_down.ok());
  EXPECT_EQ(upside_down->width, 1920u);
  // The last rotation line wins.
  auto last = parse_probe_output(
      transcript("      rotate          : 90\n      displaymatrix: rotation of -180.00 degrees\n", ""));
  ASSERT_TRUE(last.ok());
  // 90 followed by -180 gives 1920 only if the second line replaces the first. Keeping the first,
  // or adding the two up to -90, would both give 1080.
  EXPECT_EQ(last->width, 1920u);
}

TEST(Probe, UnknownDurationIsZero) {
  // ffmpeg writes N/A when it can't tell the length. That is no reason to refuse the clip, so the
  // result is still ok and 0 stands for unknown.
  auto meta = parse_probe_output(transcript("", "", "N/A"));
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->duration_ms, 0u);
}

// Found by fuzzing: a duration too long for the millisecond count was
// converted out of range.
TEST(Probe, DurationBeyondTheCounterIsUnknown) {
  // The hours have 26 digits, far beyond what a 64-bit count of milliseconds holds. Converting a
  // floating-point value that doesn't fit to an integer is undefined in C++, so the range must be
  // tested before the conversion.
  auto meta = parse_probe_output(transcript("", "", "11111111111111111111111111:00:00.00"));
  ASSERT_TRUE(meta.ok()) << meta.error_text();
  EXPECT_EQ(meta->duration_ms, 0u);
  // 1e300 seconds is still a finite double after multiplying by 1000, so a test for infinity alone
  // would let it through.
  auto huge = parse_probe_output(transcript("", "", "00:00:1e300"));
  ASSERT_TRUE(huge.ok());
  EXPECT_EQ(huge->duration_ms, 0u);
}

// The codec name itself has digits on both sides of an x, so taking the first such pair would read
// a size out of 0x7634x0000. The real size stands in a later field, and the codec is still
// reported as written.
TEST(Probe, HexadecimalCodecTagIsNotASize) {
  auto meta = parse_probe_output(
      "  Duration: 00:00:01.50, start: 0\n"
      "  Stream #0:0: Video: 0x7634x0000 (v40 / 0x7634), yuv420p, 1280x720, 25 fps\n");
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->width, 1280u);
  EXPECT_EQ(meta->height, 720u);
  EXPECT_EQ(meta->codec, "0x7634x0000");
  EXPECT_EQ(meta->duration_ms, 1500u);
  EXPECT_DOUBLE_EQ(meta->fps, 25);
}

// Both orders are tried because a plain first-wins or last-wins rule would pass one of them. The
// date is kept as text with its +0200 offset, not turned into UTC.
TEST(Probe, QuickTimeCreationDateWinsInEitherOrder) {
  const std::string stream = "  Stream #0:0: Video: h264, yuv420p, 640x480, 30 fps\n";
  auto after = parse_probe_output(
      "    creation_time   : 2024-01-01T00:00:00Z\n"
      "    com.apple.quicktime.creationdate: 2024-06-01T14:03:59+0200\n" +
      stream);
  auto before = parse_probe_output(
      "    com.apple.quicktime.creationdate: 2024-06-01T14:03:59+0200\n"
      "    creation_time   : 2024-01-01T00:00:00Z\n" +
      stream);
  ASSERT_TRUE(after.ok() && before.ok());
  EXPECT_EQ(after->creation_time, "2024-06-01T14:03:59+0200");
  EXPECT_EQ(before->creation_time, "2024-06-01T14:03:59+0200");
}

// Here the line order decides, unlike for the creation date: the QuickTime key comes second and
// doesn't replace the value already read.
TEST(Probe, FirstMakeWins) {
  auto meta = parse_probe_output(
      "    make            : Sony\n"
      "    com.apple.quicktime.make: Apple\n"
      "  Stream #0:0: Video: h264, yuv420p, 640x480, 30 fps\n");
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->make, "Sony");
}

// The signs both separate the numbers and belong to them: +48.8566+002.3522+035.000/ is latitude
// 48.8566, longitude 2.3522, then an altitude that the returned pair leaves out.
TEST(Probe, Iso6709Location) {
  auto meta = parse_probe_output(
      "    com.apple.quicktime.location.ISO6709: +48.8566+002.3522+035.000/\n"
      "  Stream #0:0: Video: h264, yuv420p, 640x480, 30 fps\n");
  ASSERT_TRUE(meta.ok());
  ASSERT_TRUE(meta->location.has_value());
  EXPECT_DOUBLE_EQ(meta->location->first, 48.8566);
  EXPECT_DOUBLE_EQ(meta->location->second, 2.3522);

  // Both coordinates are required, and they must be finite numbers: a latitude alone or an
  // infinite one gives nothing rather than half a place.
  EXPECT_FALSE(parse_iso6709("+48.8566/").has_value());
  EXPECT_FALSE(parse_iso6709("+inf+002.0/").has_value());
  auto west = parse_iso6709("-33.8688-070.6693/");
  ASSERT_TRUE(west.has_value());
  EXPECT_DOUBLE_EQ(west->first, -33.8688);
  EXPECT_DOUBLE_EQ(west->second, -70.6693);
  // An unreadable value leaves room for a later key.
  auto later = parse_probe_output(
      "    location        : somewhere\n"
      "    location-eng    : +01.0+002.0/\n"
      "    com.apple.quicktime.location.ISO6709: +10.5-020.25/\n"
      "  Stream #0:0: Video: h264, yuv420p, 640x480, 30 fps\n");
  ASSERT_TRUE(later.ok());
  ASSERT_TRUE(later->location.has_value());
  // The text "somewhere" doesn't parse, and the readable pair under location-eng isn't the one
  // reported either: the answer is 10.5, not 1.0.
  EXPECT_DOUBLE_EQ(later->location->first, 10.5);
  EXPECT_DOUBLE_EQ(later->location->second, -20.25);
}

// With no video stream the last line of the output becomes the reason, since ffmpeg puts its final
// complaint there. An audio stream doesn't make the file acceptable.
TEST(Probe, NoVideoStreamFailsWithTheLastLine) {
  auto audio = parse_probe_output(
      "Input #0, mp3, from 'a.mp3':\n"
      "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s\n"
      "At least one output file must be specified\n");
  ASSERT_FALSE(audio.ok());
  EXPECT_EQ(audio.error_text(), "vidéo illisible : At least one output file must be specified");
  auto broken = parse_probe_output("x.mp4: Invalid data found when processing input\n");
  EXPECT_EQ(broken.error_text(), "vidéo illisible : x.mp4: Invalid data found when processing input");
  // Nothing said at all: the reason is never empty.
  EXPECT_EQ(parse_probe_output("").error_text(), "vidéo illisible : aucune piste vidéo");
}

// Neither the size nor the rotate tag of the second video stream may leak into the first: that
// would give 3000x2000, or 480x640.
TEST(Probe, OnlyTheFirstVideoStreamCounts) {
  auto meta = parse_probe_output(
      "  Stream #0:0: Video: h264, yuv420p, 640x480, 30 fps\n"
      "  Stream #0:1: Video: mjpeg, yuvj420p, 3000x2000, 90000 tbr\n"
      "      rotate          : 90\n");
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->width, 640u);
  EXPECT_EQ(meta->height, 480u);
  EXPECT_EQ(meta->codec, "h264");
}

// The shorter side of the source, and the sizes to encode for it in ascending order.
struct LadderCase {
  std::uint32_t short_side;
  std::vector<std::uint32_t> rungs;
};

class Ladder : public testing::TestWithParam<LadderCase> {};

TEST_P(Ladder, Rungs) { EXPECT_EQ(ladder(GetParam().short_side), GetParam().rungs); }

// The standard sizes in these rows are 360, 1080 and 2160. A source gets its own size as well once
// it is 1.2 times the step below: 431 stays at 360, while 432 = 360 * 1.2 adds 432, and 1296 =
// 1080 * 1.2 does the same. Nothing goes above 2160. Sources below 360 get one size, rounded down
// to an even number and never under 2: 241 gives 240, and 0 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Table, Ladder,
    testing::Values(LadderCase{0, {2}}, LadderCase{1, {2}}, LadderCase{3, {2}}, LadderCase{241, {240}},
                    LadderCase{240, {240}}, LadderCase{360, {360}}, LadderCase{400, {360}},
                    LadderCase{431, {360}}, LadderCase{432, {360, 432}}, LadderCase{720, {360, 720}},
                    LadderCase{1080, {360, 1080}}, LadderCase{1295, {360, 1080}},
                    LadderCase{1296, {360, 1080, 1296}}, LadderCase{1440, {360, 1080, 1440}},
                    LadderCase{2160, {360, 1080, 2160}}, LadderCase{2200, {360, 1080, 2160}},
                    LadderCase{4320, {360, 1080, 2160}}),
    [](const auto& info) { return "s" + std::to_string(info.param.short_side); });

// The order matters, because ffmpeg applies options to the file named after them. The scale
// expression sets the shorter side to 1080, and -2 lets the other follow the aspect ratio as an
// even number, which yuv420p needs. The quotes keep the commas of if() from ending the filter. The
// question mark in 0:a:0? lets a clip without sound through. At exactly 60 fps no fps filter is
// added.
TEST(EncodeArgs, FullListForA1080Rendition) {
  VideoMeta meta;
  meta.fps = 60;
  const std::vector<std::string> want = {
      "-loglevel",
      "error",
      "-y",
      "-i",
      "/lib/u/original.mov",
      "-map",
      "0:v:0",
      "-map",
      "0:a:0?",
      "-map_metadata",
      "0",
      "-vf",
      "scale=w='if(lt(iw,ih),1080,-2)':h='if(lt(iw,ih),-2,1080)':flags=lanczos,format=yuv420p",
      "-c:v",
      "libx264",
      "-profile:v",
      "high",
      "-b:v",
      "8000000",
      "-maxrate",
      "12000000",
      "-bufsize",
      "16000000",
      "-tag:v",
      "avc1",
      "-c:a",
      "aac",
      "-b:a",
      "160k",
      "-ac",
      "2",
      "-movflags",
      "+faststart",
      "-f",
      "mp4",
      "-progress",
      "pipe:1",
      "-nostats",
      "/lib/u/video_1080.tmp.mp4"};
  EXPECT_EQ(encode_args("/lib/u/original.mov", "/lib/u/video_1080.tmp.mp4", 1080, meta), want);
}

TEST(EncodeArgs, HighFrameRatesAreCappedAt60) {
  VideoMeta meta;
  meta.fps = 119.88;
  auto args = encode_args("in", "out", 360, meta);
  // Index 12 is the value after -vf, so an argument added before it moves this test too. The cap
  // adds fps=60 between the scaling and the pixel format.
  EXPECT_EQ(args[12],
            "scale=w='if(lt(iw,ih),360,-2)':h='if(lt(iw,ih),-2,360)':flags=lanczos,fps=60,format=yuv420p");
}

struct RateCase {
  std::uint32_t height;
  std::vector<std::string> video;
};

class Rates : public testing::TestWithParam<RateCase> {};

TEST_P(Rates, EncoderArgs) { EXPECT_EQ(encoder_args(GetParam().height), GetParam().video); }

// Builds the expected list from the three rates, the only part that changes between rows.
std::vector<std::string> x264(const char* b, const char* m, const char* s) {
  return {"-c:v", "libx264", "-profile:v", "high", "-b:v", b, "-maxrate", m, "-bufsize", s};
}

// The upper edge of each step belongs to it: 480 still gets 1.2 Mb/s and 481 gets 4 Mb/s. In each
// row the peak rate is 1.5 times the target and the buffer twice the target: 25000000 gives
// 37500000 and 50000000.
INSTANTIATE_TEST_SUITE_P(Table, Rates,
                         testing::Values(RateCase{480, x264("1200000", "1800000", "2400000")},
                                         RateCase{481, x264("4000000", "6000000", "8000000")},
                                         RateCase{720, x264("4000000", "6000000", "8000000")},
                                         RateCase{1080, x264("8000000", "12000000", "16000000")},
                                         RateCase{1440, x264("14000000", "21000000", "28000000")},
                                         RateCase{1441, x264("25000000", "37500000", "50000000")}),
                         [](const auto& info) { return "h" + std::to_string(info.param.height); });

TEST(EncodeArgs, AudioRateFollowsTheHeight) {
  // Index 28 is the value after -b:a. The filter chain is one argument whatever it holds, so an
  // added fps filter wouldn't shift it.
  EXPECT_EQ(encode_args("i", "o", 480, {})[28], "96k");
  EXPECT_EQ(encode_args("i", "o", 481, {})[28], "160k");
}

TEST(FrameArgs, LocalAndRemoteInputs) {
  EXPECT_EQ(frame_args("/lib/u/original.mp4", 1500, "/lib/u/_poster_frame.jpg"),
            (std::vector<std::string>{"-loglevel", "error", "-y", "-ss", "1.500", "-i", "/lib/u/original.mp4",
                                      "-frames:v", "1", "-update", "1", "-q:v", "2", "-pix_fmt", "yuvj420p",
                                      "/lib/u/_poster_frame.jpg"}));
  // The whitelist is an option of the input and must come before -i, which moves the time from
  // index 4 to index 6. 61001 ms is written as plain seconds, 61.001, without minutes.
  auto remote = frame_args("https://cdn.example/v.m3u8", 61001, "o.jpg");
  EXPECT_EQ(remote[3], "-protocol_whitelist");
  EXPECT_EQ(remote[4], "http,https,tls,tcp,crypto");
  EXPECT_EQ(remote[6], "61.001");
}

// -sseof -1 starts one second before the end. With no -frames:v limit, each decoded frame
// overwrites the same image because of -update 1, so the last one is what remains.
TEST(FrameArgs, LastFrame) {
  EXPECT_EQ(last_frame_args("/lib/u/original.mp4", "o.jpg"),
            (std::vector<std::string>{"-loglevel", "error", "-y", "-sseof", "-1", "-i", "/lib/u/original.mp4", "-update", "1",
                                      "-q:v", "2", "-pix_fmt", "yuvj420p", "o.jpg"}));
  EXPECT_EQ(last_frame_args("https://cdn.example/v.mp4", "o.jpg")[3], "-protocol_whitelist");
}

// Sets VANTEL_FFMPEG for one scope and puts it back in the destructor, which also runs when a
// failed ASSERT leaves the test early.
class EnvGuard {
 public:
  explicit EnvGuard(const char* value) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("VANTEL_FFMPEG")) old_ = old;
    ::setenv("VANTEL_FFMPEG", value, 1);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv("VANTEL_FFMPEG", old_->c_str(), 1);
    else
      ::unsetenv("VANTEL_FFMPEG");
  }

 private:
  // Empty means that the variable wasn't set, so it is removed again rather than set to an empty
  // text.
  std::optional<std::string> old_;
};

TEST(Ffmpeg, MissingProgramFailsEveryOperation) {
  EnvGuard env("/nonexistent/ffmpeg");
  EXPECT_EQ(ffmpeg_path(), "/nonexistent/ffmpeg");
  const std::string want = "ffmpeg introuvable (/nonexistent/ffmpeg) : No such file or directory";
  EXPECT_EQ(probe("/tmp/x.mp4").error_text(), want);
  EXPECT_EQ(extract_frame("/tmp/x.mp4", 0, "/tmp/never.jpg").error_text(), want);
  test::TempDir dir;
  // The input was never written, yet the error is still the missing program.
  auto r = encode(dir / "x.mp4", dir / "video_360.mp4", 360, {}, {});
  EXPECT_EQ(r.error_text(), want);
  EXPECT_FALSE(std::filesystem::exists(dir / "video_360.tmp.mp4"));
}

// An ffmpeg that ends without a word: every failure still says why.
struct SilentCase {
  const char* name;
  const char* script;
  // A plain function pointer, so the lambdas in the table can't capture anything; the folder comes
  // in as the argument.
  std::string (*run)(const std::filesystem::path& dir);
  const char* want;
};

class SilentFfmpeg : public testing::TestWithParam<SilentCase> {};

TEST_P(SilentFfmpeg, NoFailureEndsOnAnEmptyReason) {
  test::TempDir dir;
  const auto exe = dir / "ffmpeg";
  test::write_text(exe, std::string("#!/bin/sh\n") + GetParam().script + "\n");
  // Without the execute permission the script couldn't be started, and the test would see a start
  // error instead of a silent exit.
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  EnvGuard env(exe.c_str());
  EXPECT_EQ(GetParam().run(dir.path()), GetParam().want);
}

// The first row ends with code 0 but writes no image, so the exit code alone can't count as
// success. The encode row must name the exit code, since there is nothing else to quote.
INSTANTIATE_TEST_SUITE_P(
    Table, SilentFfmpeg,
    testing::Values(
        SilentCase{"frame_written_nowhere", "exit 0",
                   [](const std::filesystem::path& d) { return extract_frame("/v.mp4", 2000, d / "f.jpg").error_text(); },
                   "extraction de l'image impossible : aucune image à cet instant de la vidéo"},
        SilentCase{"frame_refused", "exit 1",
                   [](const std::filesystem::path& d) { return extract_frame("/v.mp4", 0, d / "f.jpg").error_text(); },
                   "extraction de l'image impossible : aucune image à cet instant de la vidéo"},
        SilentCase{"encode_stopped", "exit 3",
                   [](const std::filesystem::path& d) {
                     test::write_text(d / "v.mp4", "x");
                     return encode(d / "v.mp4", d / "video_360.mp4", 360, {}, {}).error_text();
                   },
                   "encodage 360p échoué : ffmpeg s'est arrêté sans message (code 3)"},
        SilentCase{"probe_without_streams", "exit 1",
                   [](const std::filesystem::path& d) { return probe(d / "v.mp4").error_text(); },
                   "vidéo illisible : aucune piste vidéo"}),
    [](const testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

TEST(Folder, FindsTheVideoOriginalAndRenditions) {
  test::TempDir dir;
  test::write_file(dir / "original_jpg.jpg", 3);
  test::write_file(dir / "original.mp4.tmp", 3);
  test::write_file(dir / "video_1080.mp4", 3);
  test::write_file(dir / "video_360.mp4", 3);
  test::write_file(dir / "video_360.tmp.mp4", 3);
  // Four near misses are present: another name, an unfinished copy and two renditions. None may be
  // taken for the original.
  EXPECT_FALSE(find_original_video(dir.path()).has_value());
  test::write_file(dir / "original.MOV", 3);
  EXPECT_EQ(find_original_video(dir.path()), dir / "original.MOV");
  // The sizes are sorted as numbers, where sorting file names would put 1080 before 360. The
  // .tmp.mp4 file is an encode in progress and isn't counted.
  EXPECT_EQ(local_renditions(dir.path()), (std::vector<std::uint32_t>{360, 1080}));
  EXPECT_FALSE(find_original_video(dir / "missing").has_value());
  EXPECT_TRUE(local_renditions(dir / "missing").empty());
}

// Real ffmpeg on a clip made here: probe, encode with progress, frame.
class RealFfmpeg : public testing::Test {
 protected:
  void SetUp() override {
    clip_ = dir_ / "original.mov";
    // The second command copies the streams without encoding them again and adds the rotate and
    // make tags, so the stored picture stays 320x240 and only the tag turns it.
    const std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
        "sine=frequency=440 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac '" +
        (dir_ / "plain.mp4").string() + "' && ffmpeg -loglevel error -y -i '" +
        (dir_ / "plain.mp4").string() + "' -c copy -metadata:s:v:0 rotate=90 -metadata make=Apple '" +
        clip_.string() + "'";
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a clip
    // that wasn't made.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  test::TempDir dir_;
  std::filesystem::path clip_;
};

TEST_F(RealFfmpeg, ProbeEncodeAndFrame) {
  auto meta = probe(clip_);
  ASSERT_TRUE(meta.ok()) << meta.error_text();
  EXPECT_EQ(meta->width, 240u);
  EXPECT_EQ(meta->height, 320u);
  EXPECT_EQ(meta->duration_ms, 1000u);
  EXPECT_EQ(meta->codec, "h264");
  EXPECT_EQ(meta->make, "Apple");

  std::vector<double> seen;
  auto r = encode(clip_, dir_ / "video_240.mp4", 240, *meta, [&](double f) { seen.push_back(f); });
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_FALSE(seen.empty());
  // The last report must be exactly 1.0, so that a progress bar reaches its end.
  EXPECT_EQ(seen.back(), 1.0);
  for (double f : seen) EXPECT_TRUE(f >= 0 && f <= 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "video_240.tmp.mp4"));
  auto out = probe(dir_ / "video_240.mp4");
  ASSERT_TRUE(out.ok()) << out.error_text();
  // The output is read as 240x320 again: the shorter side is 240 and the turn was neither lost nor
  // applied twice.
  EXPECT_EQ(out->width, 240u);
  EXPECT_EQ(out->height, 320u);

  ASSERT_TRUE(extract_frame(clip_.string(), 500, dir_ / "_poster_frame.jpg").ok());
  EXPECT_GT(std::filesystem::file_size(dir_ / "_poster_frame.jpg"), 0u);
}

TEST_F(RealFfmpeg, AFrameAtTheVeryEndIsTheLastOne) {
  // The player at the end of a 1 s clip stands at 1000 ms, past its last frame (about 967 ms).
  for (std::uint64_t at : {1000u, 990u, 5000u}) {
    // Each time gets its own file name, so an image left by an earlier round can't make a later
    // one pass.
    const auto frame = dir_ / ("end_" + std::to_string(at) + ".jpg");
    auto r = extract_frame(clip_.string(), at, frame);
    ASSERT_TRUE(r.ok()) << at << ": " << r.error_text();
    EXPECT_GT(std::filesystem::file_size(frame), 0u) << at;
  }
}

TEST_F(RealFfmpeg, FailuresLeaveNothingBehind) {
  test::write_text(dir_ / "broken.mov", "not a video");
  auto r = encode(dir_ / "broken.mov", dir_ / "video_360.mp4", 360, {}, {});
  ASSERT_FALSE(r.ok());
  // Only the start of the text is fixed, since the rest is ffmpeg's own wording; the next check
  // makes sure that something follows it.
  EXPECT_TRUE(r.error_text().starts_with("encodage 360p échoué : ")) << r.error_text();
  EXPECT_NE(r.error_text(), "encodage 360p échoué : ");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "video_360.tmp.mp4"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "video_360.mp4"));

  auto p = probe(dir_ / "broken.mov");
  EXPECT_TRUE(p.error_text().starts_with("vidéo illisible : ")) << p.error_text();
  auto f = extract_frame((dir_ / "broken.mov").string(), 0, dir_ / "f.jpg");
  EXPECT_TRUE(f.error_text().starts_with("extraction de l'image impossible : ")) << f.error_text();
}

}  // namespace
}  // namespace vantel::video
