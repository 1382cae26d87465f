/*
 * Drives the external ffmpeg program: argument lists are built as plain strings, run as child
 * processes, then judged by exit status, diagnostic text and the file left behind. probe() hands
 * ffmpeg's stderr to parse_probe_output, and the resulting VideoMeta feeds ladder(), which picks
 * the heights, and encode(), which needs its duration for progress and its frame rate for the
 * filter. Both encode() and extract_frame() let ffmpeg write in a private work folder and move the
 * file to its final name only after success. The functions share no mutable state, so nothing is
 * remembered from one call to the next.
 */
#include "video/driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "video/names.hpp"

namespace vantel::video {

namespace fs = std::filesystem;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// A whole text as a decimal number (an optional leading '+' accepted).
std::optional<double> parse_f64(std::string_view s) {
  // from_chars rejects a leading '+', so one is dropped here. "+-5" and "++5" keep theirs and
  // fail, as does a lone "+".
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters make the whole text invalid: "12abc" gives nothing, not 12. "inf" and
  // "nan" do parse, so callers must cope with non-finite values.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (s.size() > 1 && s.front() == '+' && s[1] != '-') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Lines as Rust-style `lines()`: a final newline does not open an empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// "1920x1080": digits, x, digits, the first digit not 0.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_size_word(std::string_view word) {
  // A leading 0 is refused so that a hexadecimal tag such as "0x31" is not read as a size of 0 by
  // 31.
  const auto x = word.find('x');
  if (x == std::string_view::npos || x == 0 || x + 1 >= word.size() || word.front() == '0')
    return std::nullopt;
  std::uint32_t w = 0, h = 0;
  const auto a = word.substr(0, x), b = word.substr(x + 1);
  for (char c : word)
    if ((c < '0' || c > '9') && c != 'x') return std::nullopt;
  if (b.find('x') != std::string_view::npos) return std::nullopt;
  // Both parts are known to be digits by now, so the only error left is a number too large for 32
  // bits.
  if (std::from_chars(a.data(), a.data() + a.size(), w).ec != std::errc()) return std::nullopt;
  if (std::from_chars(b.data(), b.data() + b.size(), h).ec != std::errc()) return std::nullopt;
  return std::pair{w, h};
}

std::int64_t round_away(double v) { return static_cast<std::int64_t>(std::llround(v)); }

struct Bitrate {
  const char* video;
  const char* maxrate;
  const char* bufsize;
  const char* audio;
};

// In each tier maxrate is 1.5 times and bufsize twice the video rate. The limits belong to the
// lower tier: 480 gets 1200000, 481 and 720 get 4000000, 721 gets 8000000.
Bitrate bitrate_for(std::uint32_t h) {
  if (h < 481) return {"1200000", "1800000", "2400000", "96k"};
  if (h <= 720) return {"4000000", "6000000", "8000000", "160k"};
  if (h <= 1080) return {"8000000", "12000000", "16000000", "160k"};
  if (h <= 1440) return {"14000000", "21000000", "28000000", "160k"};
  return {"25000000", "37500000", "50000000", "160k"};
}

bool is_remote(std::string_view input) {
  return input.starts_with("https://") || input.starts_with("http://");
}

std::string not_found_text(const std::string& why) {
  return "ffmpeg introuvable (" + core::path_text(ffmpeg_path()) + ") : " + why;
}

std::string last_non_empty_line(std::string_view text) {
  std::string_view last;
  for (auto line : split_lines(text))
    if (!trim(line).empty()) last = trim(line);
  return std::string(last);
}

// ffmpeg writes by path: into a fresh folder of our own inside the item
// folder, named this and six random characters.
constexpr const char* kWorkPrefix = "_ffmpeg_";

// A failure text never ends on an empty reason: ffmpeg may stop or write
// nothing without a word.
core::Error failed(const std::string& what, std::string_view reason, std::string_view otherwise) {
  const std::string_view why = trim(reason);
  return core::fail(what + " : " + std::string(why.empty() ? otherwise : why));
}

// A code of -1 means that a signal ended the child, so there is no exit status to show.
std::string exit_text(const ExitStatus& status) {
  return status.code >= 0 ? "ffmpeg s'est arrêté sans message (code " + std::to_string(status.code) + ")"
                          : "ffmpeg a été interrompu";
}

// Any error, such as a folder that cannot be searched, counts as absent, because a status that
// could not be read is not an existing file.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));  // links followed
}

}  // namespace

// The environment value is used without checking that it exists; a wrong one shows up later as a
// spawn failure, whose text names this path.
fs::path ffmpeg_path() {
  if (const char* env = std::getenv("VANTEL_FFMPEG"); env != nullptr) return fs::path(env);
  const fs::path exe = core::executable_path();
  if (!exe.empty()) {
    const fs::path beside = exe.parent_path() / "ffmpeg";
    if (path_exists(beside)) return beside;
  }
  if (path_exists("/usr/local/bin/ffmpeg")) return "/usr/local/bin/ffmpeg";
  return "ffmpeg";
}

Command ffmpeg() {
  Command cmd(ffmpeg_path());
  cmd.arg("-hide_banner").arg("-nostdin");
  return cmd;
}

std::optional<std::pair<double, double>> parse_iso6709(std::string_view value) {
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // Starts at 1 so that the sign opening the first number does not cut an empty piece.
  // "-33.86+151.21/" becomes "-33.86" and "+151.21"; a third piece, the altitude, is ignored.
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '+' || value[i] == '-') {
      pieces.push_back(value.substr(start, i - start));
      start = i;
    }
  }
  if (!value.empty()) pieces.push_back(value.substr(start));
  if (pieces.size() < 2) return std::nullopt;
  auto lat = parse_f64(pieces[0]);
  auto lon = parse_f64(pieces[1]);
  if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return std::nullopt;
  return std::pair{*lat, *lon};
}

// Makes one pass over the lines, keeping two pieces of state: whether the first video stream was
// already taken, and whether the current lines belong to it. Rotation is gathered on the way and
// applied once at the end, since it comes after the size.
core::Result<VideoMeta> parse_probe_output(std::string_view text) {
  VideoMeta meta;
  bool video_taken = false;
  bool in_video_block = false;
  std::int64_t rotation = 0;
  const auto lines = split_lines(text);

  for (auto raw : lines) {
    const std::string_view line = trim(raw);
    if (line.starts_with("Duration:")) {
      auto rest = line.substr(std::strlen("Duration:"));
      // Only the text before the first comma counts. "00:01:02.50" splits into 0, 1 and 62.5 - 60
      // = 2.5 seconds, giving 62500 ms; "N/A" has a single part and leaves the duration at 0,
      // meaning unknown.
      rest = trim(rest.substr(0, rest.find(',')));
      std::vector<std::string_view> parts;
      for (std::size_t pos = 0;;) {
        const auto c = rest.find(':', pos);
        parts.push_back(rest.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos));
        if (c == std::string_view::npos) break;
        pos = c + 1;
      }
      meta.duration_ms = 0;
      if (parts.size() >= 3) {
        auto h = parse_f64(parts[0]), m = parse_f64(parts[1]), s = parse_f64(parts[2]);
        if (h && m && s) {
          const double ms = std::round((*h * 3600 + *m * 60 + *s) * 1000);
          // A duration beyond what the millisecond count holds is unknown (0).
          meta.duration_ms = ms > 0 && ms < 1.8e19 ? static_cast<std::uint64_t>(ms) : 0;
        }
      }
      continue;
    }
    if (line.starts_with("Stream #")) {
      // Any new stream closes the block, so a rotation listed under an audio track or a second
      // video track, such as cover art, cannot affect the first video.
      in_video_block = false;
      constexpr std::string_view kVideo = ": Video: ";
      const auto at = line.find(kVideo);
      if (video_taken || at == std::string_view::npos) continue;
      video_taken = true;
      in_video_block = true;
      const auto rest = line.substr(at + kVideo.size());
      // The set holds a comma and a space, so whichever comes first ends the name: "h264 (High),
      // yuv420p" gives "h264".
      meta.codec = std::string(rest.substr(0, rest.find_first_of(", ")));
      bool size_taken = false;
      for (std::size_t pos = 0;;) {
        // Splitting on ", " also cuts inside parentheses, as in "yuv420p(tv, bt709)". This is
        // harmless, since such fragments are neither a size nor a frame rate.
        const auto c = rest.find(", ", pos);
        const auto piece = rest.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos);
        if (!size_taken) {
          const auto t = trim(piece);
          // Only the first word of a piece is tried, so "1920x1080 [SAR 1:1 DAR 16:9]" still gives
          // 1920 by 1080. The first match wins.
          const auto word = t.substr(0, std::min(t.size(), t.find_first_of(" \t")));
          if (auto size = parse_size_word(word)) {
            meta.width = size->first;
            meta.height = size->second;
            size_taken = true;
          }
        }
        if (piece.ends_with(" fps"))
          meta.fps = parse_f64(trim(piece.substr(0, piece.size() - 4))).value_or(0);
        if (c == std::string_view::npos) break;
        pos = c + 2;
      }
      continue;
    }
    constexpr std::string_view kMatrix = "displaymatrix: rotation of ";
    if (line.starts_with(kMatrix)) {
      if (in_video_block) {
        auto rest = line.substr(kMatrix.size());
        if (const auto d = rest.find(" degrees"); d != std::string_view::npos) rest = rest.substr(0, d);
        const auto v = parse_f64(trim(rest));
        // "-90.00" becomes -90. An unreadable angle resets the rotation to 0, whereas an
        // unreadable `rotate` tag further down leaves the earlier value.
        rotation = v ? round_away(*v) : 0;
      }
      continue;
    }
    // Cuts at the first colon only, so a timestamp value keeps its own colons.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    // For make, model, creation_time and location the first value found stays, so a tag given for
    // the whole file is not replaced by a later one from a stream.
    if (key == "make" || key == "com.apple.quicktime.make") {
      if (!meta.make) meta.make = std::string(value);
    } else if (key == "model" || key == "com.apple.quicktime.model") {
      if (!meta.model) meta.model = std::string(value);
    } else if (key == "creation_time") {
      if (!meta.creation_time) meta.creation_time = std::string(value);
    } else if (key == "com.apple.quicktime.creationdate") {
      // Assigns unconditionally: this date replaces a creation_time already read, and because that
      // key fills only an empty field, the result is the same in either order.
      meta.creation_time = std::string(value);
    } else if (key == "rotate") {
      if (in_video_block)
        if (auto r = parse_i64(value)) rotation = *r;
    } else if (key == "location" || key == "com.apple.quicktime.location.ISO6709") {
      if (!meta.location) meta.location = parse_iso6709(value);
    }
  }

  // The last diagnostic line is normally ffmpeg's own reason for giving up; the fixed text steps
  // in when that line is blank.
  if (!video_taken || meta.width == 0) {
    const std::string last = lines.empty() ? std::string() : std::string(trim(lines.back()));
    return failed("vidéo illisible", last, "aucune piste vidéo");
  }
  // The double modulo brings negative angles into 0..179: -90 and 270 both give 90 and swap the
  // sides, while 180 gives 0 and does not.
  if (((rotation % 180) + 180) % 180 == 90) std::swap(meta.width, meta.height);
  return meta;
}

core::Result<VideoMeta> probe(const fs::path& path) {
  auto cmd = ffmpeg();
  cmd.arg("-i").arg(path.native());
  // The exit status is deliberately not looked at: with an input and no output file ffmpeg reports
  // the streams on stderr, then exits with an error. Only a failure to run it at all is handled
  // here.
  auto out = run_capture(cmd);
  if (!out) return core::fail(not_found_text(out.error_text()));
  return parse_probe_output(core::lossy_utf8(out->err));
}

// Takes the short side of the video and returns ascending heights, never an empty list. 720 gives
// 360 and 720; 1440 gives 360, 1080 and 1440; 400 gives just 360.
std::vector<std::uint32_t> ladder(std::uint32_t s) {
  std::vector<std::uint32_t> rungs;
  for (std::uint32_t r : {360u, 1080u, 2160u})
    if (r <= s) rungs.push_back(r);
  // Rounded down to an even number, as yuv420p needs even dimensions, and at least 2: 241 gives
  // 240.
  const std::uint32_t e = std::max<std::uint32_t>(s - s % 2, 2);
  if (rungs.empty()) return {e};
  // The source's own size is added only when at least 1.2 times the top rung. For 400, 360 * 1.2 =
  // 432 is larger, so no near-duplicate is made. From 2160 up, the top rung stays 2160.
  if (s < 2160 && static_cast<double>(rungs.back()) * 1.2 <= static_cast<double>(e)) rungs.push_back(e);
  return rungs;
}

std::vector<std::string> encoder_args(std::uint32_t height) {
  // Debian's ffmpeg has no hardware encoder we can count on; libx264 takes
  // the same profile and rate control.
  const Bitrate b = bitrate_for(height);
  return {"-c:v",  "libx264",  "-profile:v", "high",     "-b:v",
          b.video, "-maxrate", b.maxrate,    "-bufsize", b.bufsize};
}

std::vector<std::string> encode_args(const std::string& source, const std::string& tmp_output,
                                     std::uint32_t height, const VideoMeta& meta) {
  const std::string h = std::to_string(height);
  // `height` is applied to the short side: at 720, a 1920x1080 source becomes 1280x720 and a
  // 1080x1920 one 720x1280. The -2 keeps the proportions with an even result, and the quotes keep
  // the commas inside if() from being read as filter separators.
  std::string filter = "scale=w='if(lt(iw,ih)," + h + ",-2)':h='if(lt(iw,ih),-2," + h + ")':flags=lanczos";
  // The margin leaves 59.94 and 60 fps alone. An unknown rate is 0 and adds no filter.
  if (meta.fps > 60.5) filter += ",fps=60";
  filter += ",format=yuv420p";
  // The '?' makes the audio track optional; without it a silent video would fail to encode.
  std::vector<std::string> args = {"-loglevel", "error",         "-y", "-i",  source, "-map", "0:v:0", "-map",
                                   "0:a:0?",    "-map_metadata", "0",  "-vf", filter};
  const auto enc = encoder_args(height);
  args.insert(args.end(), enc.begin(), enc.end());
  const Bitrate b = bitrate_for(height);
  // "-progress pipe:1" writes key=value lines on stdout, which encode() reads. "+faststart" puts
  // the index at the front of the file so that playback can begin before the whole file has
  // arrived.
  for (const char* a : {"-tag:v", "avc1", "-c:a", "aac", "-b:a", b.audio, "-ac", "2", "-movflags",
                        "+faststart", "-f", "mp4", "-progress", "pipe:1", "-nostats"})
    args.emplace_back(a);
  // Must stay last: ffmpeg applies output options to the file name that follows them.
  args.push_back(tmp_output);
  return args;
}

core::Result<void> encode(const fs::path& source, const fs::path& output, std::uint32_t height,
                          const VideoMeta& meta, const std::function<void(double)>& progress) {
  VT_TRY(const auto folder, core::Folder::holding(output));
  return encode(source, folder, output.filename().string(), height, meta, progress);
}

core::Result<void> encode(const fs::path& source, const core::Folder& folder, const std::string& name,
                          std::uint32_t height, const VideoMeta& meta, const std::function<void(double)>& progress) {
  // "video_720.mp4" becomes "video_720.tmp.mp4".
  const std::string tmp_name = fs::path(name).replace_extension("tmp.mp4").string();
  // A temporary file left in the folder by an earlier run (or a link
  // planted under its name) goes as itself; ffmpeg writes in a folder of
  // our own, and the finished rendition is moved into place from there.
  folder.remove(tmp_name);
  // `work` must outlive the child. Being declared first, it is destroyed last, so even if
  // `progress` throws, the child has been waited for before its folder goes.
  VT_TRY(const auto work, core::PrivateFolder::make(folder, kWorkPrefix));
  const fs::path tmp = work.path() / tmp_name;
  auto cmd = ffmpeg();
  cmd.args(encode_args(source.native(), tmp.native(), height, meta));
  auto spawned = Child::spawn(cmd);
  if (!spawned) return core::fail(not_found_text(spawned.error_text()));
  Child child = std::move(*spawned);

  // The minimum of 1 ms avoids a division by zero when the duration is unknown; progress then
  // jumps to 1 almost at once.
  const double total_us = static_cast<double>(std::max<std::uint64_t>(meta.duration_ms, 1)) * 1000.0;
  constexpr std::string_view kKey = "out_time_us=";
  auto on_line = [&](std::string_view line) {
    if (!line.starts_with(kKey)) return;
    if (auto us = parse_f64(trim(line.substr(kKey.size())))) {
      // For a 10 s video, out_time_us=2500000 gives 2500000 / 10000000 = 0.25. clamp lets NaN
      // through, hence the test below.
      const double f = std::clamp(*us / total_us, 0.0, 1.0);
      if (progress && !std::isnan(f)) progress(f);
    }
  };
  std::string pending;
  char buf[8192];
  // Reads to the end of the stream before waiting for the child. Waiting first could block for
  // ever, with ffmpeg stuck on a full pipe.
  for (;;) {
    const ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // A read can end in the middle of a line. Complete lines are handled here and the unfinished
    // tail stays in `pending` for the next read.
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      on_line(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) on_line(pending);

  // Whatever ffmpeg left goes with its folder on every failure.
  VT_TRY(const auto status, child.wait());
  // stderr is available only after wait(). With "-loglevel error" it holds just errors, and the
  // last line that is not blank becomes the reason.
  if (!status.success)
    return failed("encodage " + std::to_string(height) + "p échoué", last_non_empty_line(core::lossy_utf8(child.stderr_text())),
                  exit_text(status));
  VT_CHECK(work.move_out(tmp_name, name));
  // Sent only after the move. A fraction of 1 may already have come from on_line, so a receiver
  // can see it twice.
  if (progress) progress(1.0);
  return {};
}

std::vector<std::string> frame_args(const std::string& input, std::uint64_t at_ms,
                                    const std::string& output) {
  char at[32];
  // Seconds with three padded decimals: 83456 gives "83.456" and 5 gives "0.005".
  std::snprintf(at, sizeof at, "%llu.%03llu", static_cast<unsigned long long>(at_ms / 1000),
                static_cast<unsigned long long>(at_ms % 1000));
  std::vector<std::string> args = {"-loglevel", "error", "-y"};
  // A remote input may only use the network protocols: a crafted playlist
  // cannot make ffmpeg open local files.
  if (is_remote(input)) args.insert(args.end(), {"-protocol_whitelist", "http,https,tls,tcp,crypto"});
  // "-ss" stands before "-i" so that ffmpeg seeks in the input instead of decoding everything up
  // to that time. "-update 1" allows a plain image name without a number pattern.
  args.insert(args.end(), {"-ss", at, "-i", input, "-frames:v", "1", "-update", "1", "-q:v", "2", "-pix_fmt",
                           "yuvj420p", output});
  return args;
}

// Unlike frame_args, this sets no "-frames:v 1", which would stop at the first frame of that last
// second.
std::vector<std::string> last_frame_args(const std::string& input, const std::string& output) {
  std::vector<std::string> args = {"-loglevel", "error", "-y"};
  if (is_remote(input)) args.insert(args.end(), {"-protocol_whitelist", "http,https,tls,tcp,crypto"});
  // Every frame of the last second overwrites the image: the last one stays.
  args.insert(args.end(), {"-sseof", "-1", "-i", input, "-update", "1", "-q:v", "2", "-pix_fmt", "yuvj420p", output});
  return args;
}

core::Result<void> extract_frame(const std::string& input, std::uint64_t at_ms, const fs::path& output) {
  VT_TRY(const auto folder, core::Folder::holding(output));
  return extract_frame(input, at_ms, folder, output.filename().string());
}

// Tries the requested time, then the last frame if ffmpeg succeeded without writing an image. At
// time 0 there is no second try.
core::Result<void> extract_frame(const std::string& input, std::uint64_t at_ms, const core::Folder& folder,
                                 const std::string& name) {
  VT_TRY(const auto work, core::PrivateFolder::make(folder, kWorkPrefix));
  const std::string written = (work.path() / name).native();
  const auto attempt = [](std::vector<std::string> args) {
    auto cmd = ffmpeg();
    cmd.args(std::move(args));
    return run_capture(cmd);
  };
  auto out = attempt(frame_args(input, at_ms, written));
  if (!out) return core::fail(not_found_text(out.error_text()));
  // Exit status 0 is not enough, since ffmpeg can succeed without producing a frame; the file
  // itself must be there.
  if (out->status.success && work.holds_file(name)) return work.move_out(name, name);
  // A time past the last frame (the player at the clip's very end) gives
  // nothing and no message: the time is kept inside the clip, its last frame.
  if (out->status.success && at_ms > 0) {
    out = attempt(last_frame_args(input, written));
    if (!out) return core::fail(not_found_text(out.error_text()));
    if (out->status.success && work.holds_file(name)) return work.move_out(name, name);
  }
  // `out` holds the latest attempt, so after a second try the message comes from that one.
  return failed("extraction de l'image impossible", core::lossy_utf8(out->err), "aucune image à cet instant de la vidéo");
}

// Returns the first match in directory order, which is unspecified if several originals exist. An
// unreadable folder looks the same as one without an original. The entry's type is not checked
// here.
std::optional<fs::path> find_original_video(const fs::path& item_folder) {
  std::error_code ec;
  fs::directory_iterator it(item_folder, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = core::path_text(it->path().filename());
    if (name.size() <= 8 || !name.starts_with("original.") || name.ends_with(".tmp")) continue;
    // The "original." prefix guarantees a dot, so rfind cannot fail. The last one counts:
    // "original.a.mp4" has the extension "mp4".
    const auto dot = name.rfind('.');
    if (is_video_ext(std::string_view(name).substr(dot + 1))) return it->path();
  }
  return std::nullopt;
}

// Goes by file names alone, without opening the files. A folder that cannot be read gives an empty
// list, and an error partway keeps what was found so far.
std::vector<std::uint32_t> local_renditions(const fs::path& item_folder) {
  std::vector<std::uint32_t> heights;
  std::error_code ec;
  fs::directory_iterator it(item_folder, ec);
  if (ec) return heights;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto h = parse_rendition_name(core::path_text(it->path().filename()))) heights.push_back(*h);
  }
  // Directory order is unspecified, so sorting gives callers ascending heights.
  std::sort(heights.begin(), heights.end());
  return heights;
}

}  // namespace vantel::video
