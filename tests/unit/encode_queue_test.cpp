/*
 * Sends encode_videos through the real dispatcher and checks which ids get encoded, in what order,
 * and which events come out. The fixture's sink turns each event into a short string such as
 * "video-encoded a", kept under m_ because background work sends them. Most queue tests swap the
 * encoder for a fake job and hold it on a promise, so that calls overlap in a known way. The
 * answer to a call only says it was accepted, so results are read after core::wait_background().
 * The last test drives the percent reporter by itself, without the queue.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/events.hpp"
#include "core/runtime.hpp"
#include "lib/dispatcher.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "video/encode_queue.hpp"

namespace vantel {
namespace {

using core::Json;
using namespace std::chrono_literals;

// Gives a UUID-shaped id that its first letter identifies: id('a') is
// aaaaaaaa-0000-4000-8000-aaaaaaaaaaaa. The tests compare just that letter.
std::string id(char c) { return std::string(8, c) + "-0000-4000-8000-" + std::string(12, c); }

// Records every event, and the jobs as they start.
class EncodeQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_event_sink([this](std::string_view name, const Json& p) {
      std::lock_guard lock(m_);
      // Reads "uuid" as a string, so an event sent while this sink is set has to carry one.
      events_.push_back(std::string(name) + " " + p["uuid"].get<std::string>().substr(0, 1));
    });
  }
  void TearDown() override {
    // Comes first: background work may still use the job and the sink, and both can hold
    // references to a test's locals.
    core::wait_background();
    video::detail::set_encode_job(nullptr);
    core::set_event_sink(nullptr);
  }

  // Starts a call without waiting for its background work.
  void call(std::vector<std::string> ids) {
    std::promise<core::Answer> answered;
    auto fut = answered.get_future();
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(lib::dispatch_command(
        "encode_videos", Json{{"uuids", ids}, {"destDir", dir_.path().string()}},
        [&](core::Answer a) { answered.set_value(std::move(a)); }));
    // Blocks until the handler has run, which also keeps `answered` alive for the reference the
    // handler holds.
    auto a = fut.get();
    ASSERT_TRUE(a) << a.error_text();
    EXPECT_TRUE(a->is_null());
  }

  std::vector<std::string> events() {
    std::lock_guard lock(m_);
    return events_;
  }

  test::TempDir dir_;
  std::mutex m_;
  std::vector<std::string> events_;
};

TEST_F(EncodeQueue, EachIdOnceWithinAndAcrossCalls) {
  std::atomic<int> runs{0};
  std::promise<void> release;
  // A shared future, so that the job could wait on it more than once if it ran again.
  auto released = release.get_future().share();
  video::detail::set_encode_job([&](const std::filesystem::path&, const std::string&) -> core::Result<std::vector<std::uint32_t>> {
    runs++;
    released.wait();
    return std::vector<std::uint32_t>{360};
  });
  call({id('a'), id('a')});
  // Gives the first call time to reach the job, which then stays blocked in released.wait().
  std::this_thread::sleep_for(50ms);
  call({id('a')});  // still being encoded: dropped
  // Has to come before wait_background(), which would otherwise wait for a job that nobody
  // releases.
  release.set_value();
  core::wait_background();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"video-encoded a"}));
}

TEST_F(EncodeQueue, TwoCallsTakeTurnsAndNeverEncodeAtOnce) {
  std::mutex m;
  std::vector<std::string> order;
  std::atomic<int> running{0}, peak{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  video::detail::set_encode_job([&](const std::filesystem::path&, const std::string& u) -> core::Result<std::vector<std::uint32_t>> {
    const int now = ++running;
    // Stays at 1 as long as no job starts before the one ahead of it has ended.
    peak = std::max(peak.load(), now);
    {
      std::lock_guard lock(m);
      order.push_back(u.substr(0, 1));
    }
    // Only a is held, so the second call is sure to arrive while the first still has b to do.
    if (u == id('a')) released.wait();
    std::this_thread::sleep_for(5ms);
    --running;
    if (u == id('d')) return core::fail("encodage 1080p échoué : boom");
    return std::vector<std::uint32_t>{360, 1080};
  });
  call({id('a'), id('b')});
  std::this_thread::sleep_for(50ms);
  call({id('c'), id('d')});
  std::this_thread::sleep_for(50ms);  // the second task now waits for the lock
  release.set_value();
  core::wait_background();
  // The lock is given up between videos, not between calls: a ends, the waiting second call takes
  // c, the first takes b, then the second takes d.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "b", "d"}));
  EXPECT_EQ(peak.load(), 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"video-encoded a", "video-encoded c", "video-encoded b",
                                                "video-encode-error d"}));
  // A finished id can be queued again.
  call({id('a')});
  core::wait_background();
  EXPECT_EQ(events().back(), "video-encoded a");
}

TEST_F(EncodeQueue, BadIdQueuesNothingAndEmptyListSendsNothing) {
  // The good id comes first, so the empty event list below also shows that a was not queued before
  // "nope" was refused.
  EXPECT_EQ(test::invoke_error("encode_videos", Json{{"uuids", {id('a'), "nope"}}, {"destDir", dir_.path().string()}}),
            "Identifiant de photo invalide : nope");
  call({});
  core::wait_background();
  EXPECT_TRUE(events().empty());
}

TEST_F(EncodeQueue, MissingOriginalIsReportedAndTheNextGoesOn) {
  // The real job on empty item folders.
  call({id('a'), id('b')});
  core::wait_background();
  EXPECT_EQ(events(), (std::vector<std::string>{"video-encode-error a", "video-encode-error b"}));
}

// A pipe named like an original is refused before ffmpeg opens it (its open
// would wait for a writer for ever) and the queue goes on.
TEST_F(EncodeQueue, APipeNamedLikeTheOriginalIsRefusedAndTheNextGoesOn) {
  std::vector<std::pair<std::string, std::string>> errors;
  // Replaces the fixture's sink to keep the error texts as well. `errors` is a local, so
  // wait_background() must return before the test ends.
  core::set_event_sink([&](std::string_view name, const Json& p) {
    std::lock_guard lock(m_);
    events_.push_back(std::string(name) + " " + p["uuid"].get<std::string>().substr(0, 1));
    if (name == "video-encode-error") errors.emplace_back(p["uuid"].get<std::string>(), p["error"].get<std::string>());
  });
  const auto fifo = dir_ / id('a') / "original.mp4";
  std::filesystem::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::filesystem::create_directories(dir_ / id('b'));
  // Stands in for a writer: should anything open the pipe to read, it
  // answers it (so the test ends) and tells.
  std::atomic<bool> done{false}, read_by_someone{false};
  std::thread writer([&] {
    while (!done) {
      // A non-blocking open for writing fails on a pipe nobody is reading, so a valid descriptor
      // means that some code has opened it to read.
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        read_by_someone = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  call({id('a'), id('b')});
  core::wait_background();
  done = true;
  writer.join();
  EXPECT_FALSE(read_by_someone.load());
  EXPECT_EQ(events(), (std::vector<std::string>{"video-encode-error a", "video-encode-error b"}));
  EXPECT_EQ(errors, (std::vector<std::pair<std::string, std::string>>{
                        {id('a'), "the source path is neither a regular file nor a symlink to a regular file"},
                        {id('b'), "original vidéo absent du disque"}}));
}

TEST(PercentReporter, OneEventPerWholePercentFirstAlways) {
  std::vector<int> sent;
  core::set_event_sink([&](std::string_view, const Json& p) { sent.push_back(p["percent"].get<int>()); });
  video::detail::PercentReporter r(id('a'), 360);
  // Fractions are cut down to whole percents: 0.001 and 0.009 stay at 0, 0.505 and 0.5099 stay at
  // 50, 0.999 gives 99, and the second 1.0 repeats 100 and is dropped.
  for (double f : {0.0, 0.001, 0.009, 0.5, 0.505, 0.5099, 0.999, 1.0, 1.0}) r(f);
  core::set_event_sink(nullptr);
  EXPECT_EQ(sent, (std::vector<int>{0, 50, 99, 100}));
  EXPECT_TRUE(r.sent_100());
}

}  // namespace
}  // namespace vantel
