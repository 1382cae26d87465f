// Variant writing over a corpus of large JPEGs at one worker per core: the
// generate_variants command, every image in one call, against two
// references:
//   vipsthumbnail   run in batches for the three sizes and qualities, as a
//                   user would (one process per core at a time, one libvips
//                   thread each);
//   floor           the two decodes generate_variants makes, at the scales
//                   it makes them (TurboJPEG, nothing resized or encoded):
//                   no pipeline built on them can be faster.
// Each pipeline runs in a child process (time, CPU of the process and its
// children, peak memory); the runs alternate and the medians are printed.
// Then the pixels: the variants compared with those of libvips' exact
// resize (the fast resizer turned off), image by image.
//
//   variants_bench CORPUS_DIR WORK_DIR [MAX_IMAGES] [RUNS]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/command.hpp"
#include "imaging/commands.hpp"
#include "imaging/fast_resize.hpp"
#include "imaging/jpeg.hpp"
#include "imaging/variant_image.hpp"
#include "imaging/variant_writer.hpp"

// Handed to posix_spawnp below, so the spawned tools see the variable that setenv adds.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Directory order is unspecified, so the list is sorted before it is cut to `max`. The parent and
// each child process list the folder separately and must arrive at the same files. The extension
// match is exact: "a.JPG" and "a.jpeg" are skipped.
std::vector<fs::path> corpus(const fs::path& dir, std::size_t max) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".jpg") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  if (files.size() > max) files.resize(max);
  return files;
}

std::string item_id(std::size_t i) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012zu", i % 1000000000000);
  return buf;
}

// Runs fn(i) for i in [0, n) on `workers` threads.
void run_workers(std::size_t n, int workers, const std::function<void(std::size_t)>& fn) {
  // Shared counter from which workers claim indexes one at a time, so a slow image holds up one
  // thread and not a fixed share of the list.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      // The post-increment is atomic, so no index is handed out twice; a worker ends when its
      // claim reaches n.
      for (std::size_t i = next++; i < n; i = next++) fn(i);
    });
  // The threads hold references to `next`, `n` and `fn`, so they must end before this function
  // returns.
  for (auto& t : threads) t.join();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// ----------------------------------------------------------------- ours

// The library: one item folder per JPEG, the JPEG linked in as original.jpg.
fs::path make_library(const std::vector<fs::path>& files, const fs::path& lib) {
  fs::remove_all(lib);
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::create_directories(lib / item_id(i));
    std::error_code ec;
    fs::create_hard_link(files[i], lib / item_id(i) / "original.jpg", ec);
    if (ec) fs::copy_file(files[i], lib / item_id(i) / "original.jpg");
  }
  return lib;
}

// The command itself, all items in one call: its pool has one worker per
// core.
double run_ours(const std::vector<fs::path>& files, const fs::path& lib) {
  make_library(files, lib);
  vantel::core::Json uuids = vantel::core::Json::array();
  for (std::size_t i = 0; i < files.size(); ++i) uuids.push_back(item_id(i));
  vantel::core::Call call(vantel::core::Args("generate_variants", {{"uuids", uuids}, {"destDir", lib.string()}}));
  const auto start = std::chrono::steady_clock::now();
  auto answer = vantel::imaging::generate_variants(call);
  const double s = seconds_since(start);
  if (!answer || *answer != vantel::core::Json::array()) {
    std::cerr << "ours: " << (answer ? answer->dump() : answer.error_text()) << "\n";
    std::exit(3);
  }
  return s;
}

// ---------------------------------------------------------------- floor

double run_floor(const std::vector<fs::path>& files, int workers) {
  using namespace vantel::imaging;
  std::atomic<int> failed{0};
  const auto start = std::chrono::steady_clock::now();
  run_workers(files.size(), workers, [&](std::size_t i) {
    auto bytes = read_file(files[i]);
    auto header = bytes ? jpeg_header(*bytes) : vantel::core::Result<JpegHeader>(vantel::core::fail("read"));
    if (!header) {
      ++failed;
      return;
    }
    const int long_side = std::max(header->width, header->height);
    for (const auto& scale : {detail::thumb_decode_scale(long_side), detail::large_decode_scale(long_side)})
      if (!jpeg_decode(*bytes, scale.first, scale.second)) ++failed;
  });
  const double s = seconds_since(start);
  if (failed > 0) std::exit(3);
  return s;
}

// ------------------------------------------------------ vipsthumbnail CLI

double run_vipsthumbnail(const std::vector<fs::path>& files, const fs::path& work, int workers, long* peak_kb) {
  const fs::path out = work / "vipsthumbnail";
  fs::remove_all(out);
  fs::create_directories(out);
  struct Size {
    int box;
    int q;
  };
  const Size sizes[] = {{300, 78}, {2048, 84}, {1600, 84}};
  // One batch per worker and size.
  std::vector<std::vector<std::string>> jobs;
  for (const auto& s : sizes)
    for (int w = 0; w < workers; ++w) {
      std::vector<std::string> argv = {
          "vipsthumbnail", "-s", std::to_string(s.box), "-o",
          (out / ("%s_" + std::to_string(s.box) + ".jpg[Q=" + std::to_string(s.q) + "]")).string()};
      for (std::size_t i = w; i < files.size(); i += workers) argv.push_back(files[i].string());
      if (argv.size() > 5) jobs.push_back(std::move(argv));
    }
  setenv("VIPS_CONCURRENCY", "1", 1);
  std::size_t next = 0;
  int running = 0;
  long max_rss = 0;
  bool failed = false;
  const auto start = std::chrono::steady_clock::now();
  while (next < jobs.size() || running > 0) {
    while (running < workers && next < jobs.size()) {
      std::vector<char*> argv;
      for (auto& a : jobs[next]) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawnp(&pid, "vipsthumbnail", nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "vipsthumbnail not found (package libvips-tools)\n";
        std::exit(3);
      }
      ++running;
      ++next;
    }
    int status = 0;
    rusage ru{};
    if (wait4(-1, &status, 0, &ru) > 0) {
      --running;
      max_rss = std::max(max_rss, ru.ru_maxrss);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed = true;
    }
  }
  const double s = seconds_since(start);
  if (failed) std::exit(3);
  // The processes of one wave run side by side.
  *peak_kb = max_rss * std::min<long>(workers, static_cast<long>(jobs.size()));
  return s;
}

// ---------------------------------------------------------------- pixels

struct Difference {
  double sum = 0;             // absolute differences, every channel of every pixel
  double samples = 0;
  double worst_mean = 0;      // of one file
  std::string worst_file;
  int largest = 0;            // one channel of one pixel
  int files = 0, size_mismatches = 0;
};

void compare_file(const fs::path& a, const fs::path& b, Difference& d) {
  using namespace vantel::imaging;
  auto ba = read_file(a), bb = read_file(b);
  auto x = ba ? jpeg_decode(*ba) : vantel::core::Result<RgbImage>(vantel::core::fail("read"));
  auto y = bb ? jpeg_decode(*bb) : vantel::core::Result<RgbImage>(vantel::core::fail("read"));
  ++d.files;
  if (!x || !y || x->width != y->width || x->height != y->height) {
    ++d.size_mismatches;
    std::cerr << "size differs: " << b << "\n";
    return;
  }
  const std::size_t n = static_cast<std::size_t>(x->width) * x->height * 3;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int diff = std::abs(int(x->pixels[i]) - int(y->pixels[i]));
    sum += diff;
    d.largest = std::max(d.largest, diff);
  }
  d.sum += sum;
  d.samples += static_cast<double>(n);
  if (sum / static_cast<double>(n) > d.worst_mean) {
    d.worst_mean = sum / static_cast<double>(n);
    d.worst_file = b.parent_path().filename().string() + "/" + b.filename().string();
  }
}

// ---------------------------------------------------------------- driver

struct Outcome {
  double seconds = 0;
  double cpu = 0;
  long peak_kb = 0;
};

// Runs one pipeline in a child process (this program again) and measures it.
Outcome measure(const char* self, const std::string& pipeline, int workers, const fs::path& corpus_dir,
                const fs::path& work, std::size_t max) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const std::string w = std::to_string(workers), m = std::to_string(max);
    execl(self, self, "--child", pipeline.c_str(), w.c_str(), corpus_dir.c_str(), work.c_str(), m.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cerr << pipeline << " failed\n";
    std::exit(1);
  }
  Outcome o;
  long child_peak = 0;
  std::sscanf(text.c_str(), "%lf %ld", &o.seconds, &child_peak);
  // The child's own usage and that of the processes it waited for.
  o.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  o.peak_kb = std::max(ru.ru_maxrss, child_peak);
  return o;
}

int child(const std::string& pipeline, int workers, const fs::path& corpus_dir, const fs::path& work,
          std::size_t max) {
  if (VIPS_INIT("variants_bench") != 0) return 2;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  if (!vantel::imaging::ensure_vips()) return 2;
  const auto files = corpus(corpus_dir, max);
  double s = 0;
  long peak = 0;
  if (pipeline == "ours") {
    s = run_ours(files, work / "ours");
  } else if (pipeline == "exact") {
    vantel::imaging::set_fast_resize_enabled(false);
    s = run_ours(files, work / "exact");
  } else if (pipeline == "floor") {
    s = run_floor(files, workers);
  } else {
    s = run_vipsthumbnail(files, work, workers, &peak);
  }
  std::printf("%f %ld\n", s, peak);
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 7 && std::string(argv[1]) == "--child")
    return child(argv[2], std::atoi(argv[3]), argv[4], argv[5], std::strtoul(argv[6], nullptr, 10));
  if (argc < 3) {
    std::cerr << "usage: variants_bench CORPUS_DIR WORK_DIR [MAX_IMAGES] [RUNS]\n";
    return 2;
  }
  // vipsthumbnail reads a relative output path against each input's folder.
  const fs::path corpus_dir = fs::absolute(argv[1]), work = fs::absolute(argv[2]);
  const std::size_t max = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  const auto files = corpus(corpus_dir, max);
  if (files.empty()) {
    std::cerr << "no .jpg files in " << corpus_dir << "\n";
    return 2;
  }
  if (VIPS_INIT(argv[0]) != 0) return 2;
  double mp = 0;
  for (const auto& f : files) {
    VipsImage* img = vips_image_new_from_file(f.c_str(), nullptr);
    if (img != nullptr) {
      mp += vips_image_get_width(img) * static_cast<double>(vips_image_get_height(img)) / 1e6;
      g_object_unref(img);
    }
  }
  fs::create_directories(work);
  const int workers = static_cast<int>(std::thread::hardware_concurrency());
  std::printf("corpus: %zu JPEGs, %.1f megapixels on average; thumb 300/q78, preview 2048/q84, web 1600/q84; "
              "%d workers; %d alternated runs\n",
              files.size(), mp / files.size(), workers, runs);

  const std::vector<std::string> pipelines = {"ours", "vipsthumbnail", "floor"};
  std::vector<std::vector<Outcome>> seen(pipelines.size());
  for (int r = 0; r < runs; ++r) {
    std::printf("run %d:", r + 1);
    // Each run starts with another pipeline, so none always meets the
    // machine in the same state.
    for (std::size_t k = 0; k < pipelines.size(); ++k) {
      const std::size_t p = (k + static_cast<std::size_t>(r)) % pipelines.size();
      const Outcome o = measure(argv[0], pipelines[p], workers, corpus_dir, work, max);
      seen[p].push_back(o);
      std::printf("  %s %.2f s (CPU %.1f s, peak %ld MiB)", pipelines[p].c_str(), o.seconds, o.cpu,
                  o.peak_kb / 1024);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  struct Median {
    double seconds, cpu, peak_mib;
  };
  std::vector<Median> med;
  for (const auto& outcomes : seen) {
    std::vector<double> s, c, m;
    for (const auto& o : outcomes) {
      s.push_back(o.seconds);
      c.push_back(o.cpu);
      m.push_back(static_cast<double>(o.peak_kb) / 1024);
    }
    med.push_back({median(s), median(c), median(m)});
  }
  const Median &ours = med[0], &cli = med[1], &floor = med[2];
  for (std::size_t p = 0; p < pipelines.size(); ++p)
    std::printf("median %-14s %6.2f img/s  %6.2f s  CPU %6.1f s  peak %5.0f MiB%s\n", pipelines[p].c_str(),
                files.size() / med[p].seconds, med[p].seconds, med[p].cpu, med[p].peak_mib,
                p == 1 ? " (largest process x processes side by side)" : "");
  std::printf("ratio speed ours/vipsthumbnail %.2f (goal >= 3.0)  CPU ours/vipsthumbnail %.2f (goal <= 0.30)\n",
              cli.seconds / ours.seconds, ours.cpu / cli.cpu);
  std::printf("ratio to the floor: time ours/floor %.2f  CPU ours/floor %.2f\n", ours.seconds / floor.seconds,
              ours.cpu / floor.cpu);
  std::printf("peak ours %.0f MiB (goal <= 600)\n", ours.peak_mib);

  // Pixels against libvips' exact resize; the last run of ours left its
  // variants in place.
  measure(argv[0], "exact", workers, corpus_dir, work, max);
  Difference d;
  for (std::size_t i = 0; i < files.size(); ++i)
    for (const char* f : {"thumb.jpg", "preview.jpg", "web.jpg"})
      compare_file(work / "exact" / item_id(i) / f, work / "ours" / item_id(i) / f, d);
  std::printf("pixels vs libvips' exact resize: %d files, %d of another size; mean abs difference %.3f levels per "
              "channel (goal <= 1), worst file %.3f (%s), largest difference %d\n",
              d.files, d.size_mismatches, d.sum / std::max(1.0, d.samples), d.worst_mean, d.worst_file.c_str(),
              d.largest);
  return 0;
}
