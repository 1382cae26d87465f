// Variant writing throughput over a corpus of large JPEGs, at 1 and N
// workers, against two references:
//   (1) vipsthumbnail run in batches for the three sizes and qualities, as a
//       user would (N processes at a time);
//   (2) the strongest libvips pipeline in one process: thumbnail at 300 and
//       at 2048 from one read of the file, 1600 from the 2048 result.
// Every pipeline runs with the same number of workers and libvips threads
// set to 1 per worker. Each pipeline runs in a child process so its peak
// memory can be measured.
//
//   variants_bench CORPUS_DIR WORK_DIR [MAX_IMAGES]
#include <fcntl.h>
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

// Builds a UUID-shaped id from the index: 7 gives "00000000-0000-4000-8000-000000000007", 36
// characters plus the terminator.
std::string item_id(std::size_t i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012zu", i);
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

double run_ours(const std::vector<fs::path>& files, const fs::path& work, int workers) {
  const fs::path lib = work / "ours";
  // Starts from an empty library so output of an earlier run cannot affect this one. All the
  // preparation up to the clock start stays outside the measured time.
  fs::remove_all(lib);
  for (std::size_t i = 0; i < files.size(); ++i) {
    fs::create_directories(lib / item_id(i));
    std::error_code ec;
    // A hard link avoids copying large files; where it cannot be made, for instance across file
    // systems, the copy below takes over.
    fs::create_hard_link(files[i], lib / item_id(i) / "original.jpg", ec);
    if (ec) fs::copy_file(files[i], lib / item_id(i) / "original.jpg");
  }
  std::atomic<int> failed{0};
  const auto start = std::chrono::steady_clock::now();
  run_workers(files.size(), workers, [&](std::size_t i) {
    auto r = vantel::imaging::generate_variants(item_id(i), lib, nullptr);
    if (!r) {
      std::cerr << "ours: " << files[i] << ": " << r.error_text() << "\n";
      ++failed;
    }
  });
  const double s = seconds_since(start);
  // Checked after all workers have joined, so each failing file has been reported; the nonzero
  // status makes measure() give up on the whole benchmark.
  if (failed > 0) std::exit(3);
  return s;
}

// -------------------------------------------------------- libvips in-process

bool vips_save(VipsImage* img, const fs::path& p, int q) { return vips_jpegsave(img, p.c_str(), "Q", q, nullptr) == 0; }

double run_vips(const std::vector<fs::path>& files, const fs::path& work, int workers) {
  const fs::path out = work / "vips";
  fs::remove_all(out);
  fs::create_directories(out);
  std::atomic<int> failed{0};
  const auto start = std::chrono::steady_clock::now();
  run_workers(files.size(), workers, [&](std::size_t i) {
    gchar* buf = nullptr;
    gsize len = 0;
    // The file is read once, inside the measured time, and both thumbnail calls decode from this
    // buffer.
    if (!g_file_get_contents(files[i].c_str(), &buf, &len, nullptr)) {
      ++failed;
      return;
    }
    const std::string id = item_id(i);
    // Start as null so that the cleanup can tell which images were made when the chain below stops
    // early.
    VipsImage *thumb = nullptr, *preview = nullptr, *preview_mem = nullptr, *web = nullptr;
    // Each step runs only if the one before succeeded. The 2048 result is copied to memory because
    // it is used twice, once for saving and once as the source of the 1600 size; without the copy
    // its pixels would be computed again.
    bool ok = vips_thumbnail_buffer(buf, len, &thumb, 300, nullptr) == 0 &&
              vips_save(thumb, out / (id + "_thumb.jpg"), 78) &&
              vips_thumbnail_buffer(buf, len, &preview, 2048, nullptr) == 0 &&
              (preview_mem = vips_image_copy_memory(preview)) != nullptr &&
              vips_save(preview_mem, out / (id + "_preview.jpg"), 84) &&
              vips_thumbnail_image(preview_mem, &web, 1600, nullptr) == 0 &&
              vips_save(web, out / (id + "_web.jpg"), 84);
    for (VipsImage* img : {thumb, preview, preview_mem, web})
      if (img != nullptr) g_object_unref(img);
    // Freed only after the images are released, since libvips reads from the caller's buffer
    // without copying it.
    g_free(buf);
    if (!ok) {
      std::cerr << "vips: " << files[i] << ": " << vips_error_buffer() << "\n";
      ++failed;
    }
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
  // Same boxes and qualities as the in-process libvips pipeline, so the two do comparable work.
  const Size sizes[] = {{300, 78}, {2048, 84}, {1600, 84}};
  // One batch per worker and size.
  std::vector<std::vector<std::string>> jobs;
  for (const auto& s : sizes)
    for (int w = 0; w < workers; ++w) {
      // The tool replaces %s with the input's base name and reads the bracketed part as save
      // options: box 300 gives "%s_300.jpg[Q=78]".
      std::vector<std::string> argv = {"vipsthumbnail", "-s", std::to_string(s.box), "-o",
                                       (out / ("%s_" + std::to_string(s.box) + ".jpg[Q=" + std::to_string(s.q) + "]")).string()};
      // Deals the files out in turn: with 4 workers, batch 1 takes files 1, 5, 9 and so on.
      for (std::size_t i = w; i < files.size(); i += workers) argv.push_back(files[i].string());
      // Five entries are the program name and options, so a batch of that size has no input and is
      // dropped. This happens when there are fewer files than workers.
      if (argv.size() > 5) jobs.push_back(std::move(argv));
    }
  // Must precede the spawns, which pass on the environment; it limits each process to one libvips
  // thread.
  setenv("VIPS_CONCURRENCY", "1", 1);
  std::size_t next = 0;
  int running = 0;
  long max_rss = 0;
  bool failed = false;
  const auto start = std::chrono::steady_clock::now();
  // Fills the free slots, then waits for one process to end, so at most `workers` run at once and
  // a freed slot is refilled at once.
  while (next < jobs.size() || running > 0) {
    while (running < workers && next < jobs.size()) {
      std::vector<char*> argv;
      // These pointers borrow the strings in `jobs`, which stays unchanged until the function
      // ends.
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
      // Keeps the largest single process. The total is estimated from it as if all the processes
      // running together were that large: 200000 KB with 8 workers and 24 jobs gives 1600000 KB.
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

// ---------------------------------------------------------------- driver

struct Outcome {
  // Time as the child measured it around its pipeline, without process start and preparation.
  double seconds = 0;
  long peak_kb = 0;
};

// Runs one pipeline in a child process (this program again) and measures it.
Outcome measure(const char* self, const std::string& pipeline, int workers, const fs::path& corpus_dir,
                const fs::path& work, std::size_t max) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's stdout becomes the pipe, which carries its result line; stderr stays shared, so
    // error messages still reach the user.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const std::string w = std::to_string(workers), m = std::to_string(max);
    execl(self, self, "--child", pipeline.c_str(), w.c_str(), corpus_dir.c_str(), work.c_str(), m.c_str(), nullptr);
    // Reached only if execl fails. Unlike exit, _exit does not flush stdio text inherited from the
    // parent, which would land in the pipe.
    _exit(127);
  }
  // While the parent keeps this write end open, the read loop below cannot see end of file.
  close(fds[1]);
  std::string text;
  char buf[256];
  // Drains the pipe before waiting, so the child cannot hang on a full pipe while the parent waits
  // for it.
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
  // Must match the "%f %ld" line that child() prints.
  std::sscanf(text.c_str(), "%lf %ld", &o.seconds, &child_peak);
  // The in-process pipelines report 0 and rely on the kernel's figure; for vipsthumbnail the
  // estimate over several processes is normally the larger one.
  o.peak_kb = std::max(ru.ru_maxrss, child_peak);
  return o;
}

int child(const std::string& pipeline, int workers, const fs::path& corpus_dir, const fs::path& work,
          std::size_t max) {
  if (VIPS_INIT("variants_bench") != 0) return 2;
  vips_concurrency_set(1);
  // Turns off the operation cache, so no result is kept and reused between images.
  vips_cache_set_max(0);
  if (!vantel::imaging::ensure_vips()) return 2;
  const auto files = corpus(corpus_dir, max);
  double s = 0;
  long peak = 0;
  if (pipeline == "ours")
    s = run_ours(files, work, workers);
  else if (pipeline == "vips")
    s = run_vips(files, work, workers);
  else
    s = run_vipsthumbnail(files, work, workers, &peak);
  std::printf("%f %ld\n", s, peak);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode, reached through measure(); the argument order must match its execl call.
  if (argc >= 7 && std::string(argv[1]) == "--child")
    return child(argv[2], std::atoi(argv[3]), argv[4], argv[5], std::strtoul(argv[6], nullptr, 10));
  if (argc < 3) {
    std::cerr << "usage: variants_bench CORPUS_DIR WORK_DIR [MAX_IMAGES]\n";
    return 2;
  }
  // vipsthumbnail reads a relative output path against each input's folder.
  const fs::path corpus_dir = fs::absolute(argv[1]), work = fs::absolute(argv[2]);
  const std::size_t max = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100000;
  const auto files = corpus(corpus_dir, max);
  if (files.empty()) {
    std::cerr << "no .jpg files in " << corpus_dir << "\n";
    return 2;
  }
  if (VIPS_INIT(argv[0]) != 0) return 2;
  double mp = 0;
  for (const auto& f : files) {
    // Opening reads the header; the pixels are not decoded just to learn the size.
    VipsImage* img = vips_image_new_from_file(f.c_str(), nullptr);
    if (img != nullptr) {
      mp += vips_image_get_width(img) * static_cast<double>(vips_image_get_height(img)) / 1e6;
      g_object_unref(img);
    }
  }
  fs::create_directories(work);
  const int n = static_cast<int>(std::thread::hardware_concurrency());
  std::printf("corpus: %zu JPEGs, %.1f megapixels on average; outputs thumb 300/q78, preview 2048/q84, web 1600/q84\n",
              files.size(), mp / files.size());
  for (int workers : {1, n}) {
    const Outcome ours = measure(argv[0], "ours", workers, corpus_dir, work, max);
    const Outcome cli = measure(argv[0], "vipsthumbnail", workers, corpus_dir, work, max);
    const Outcome lib = measure(argv[0], "vips", workers, corpus_dir, work, max);
    // Images per second: 100 files in 50 s give 2.
    auto rate = [&](const Outcome& o) { return files.size() / o.seconds; };
    std::printf("workers=%-3d ours %6.2f img/s (%6.1f s, peak %5ld MB) | vipsthumbnail %6.2f img/s (%6.1f s, peak ~%5ld MB)"
                " | libvips pipeline %6.2f img/s (%6.1f s, peak %5ld MB)\n",
                workers, rate(ours), ours.seconds, ours.peak_kb / 1024, rate(cli), cli.seconds, cli.peak_kb / 1024,
                rate(lib), lib.seconds, lib.peak_kb / 1024);
    // Other time over ours, so above 1 means ours is faster: 65 s against 50 s gives 1.30.
    std::printf("workers=%-3d ratio ours/vipsthumbnail %.2f (goal >= 1.3)  ours/libvips pipeline %.2f (goal >= 1.0)\n",
                workers, cli.seconds / ours.seconds, lib.seconds / ours.seconds);
    // Shows the result now and leaves the stdio buffer empty before the next round forks.
    std::fflush(stdout);
  }
  return 0;
}
