#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/runtime.hpp"

namespace vantel::core {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, ParallelMapKeepsInputOrder) {
  std::vector<int> in(1000);
  for (int i = 0; i < 1000; ++i) in[i] = i;
  auto out = parallel_map(in, [](const int& x) { return x * 2; });
  ASSERT_EQ(out.size(), in.size());
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(out[i], 2 * i);
}

// Items start in input order, each on the next free worker: no item
// starts more than a worker's count of places before its turn (TBB's own
// chunks started the middle of the list at once).
TEST(Runtime, ParallelForStartsItemsInOrder) {
  const std::size_t workers = std::thread::hardware_concurrency();
  const std::size_t n = workers * 50;
  std::mutex mutex;
  std::vector<std::size_t> started;
  std::atomic<std::uint64_t> sink{0};
  parallel_for_index(n, [&](std::size_t i) {
    {
      std::lock_guard lock(mutex);
      started.push_back(i);
    }
    std::uint64_t x = i;  // some work, so that every worker takes part
    for (int k = 0; k < 200000; ++k) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    sink += x;
  });
  ASSERT_EQ(started.size(), n);
  for (std::size_t p = 0; p < n; ++p) EXPECT_LT(started[p], p + workers) << "position " << p;
  std::sort(started.begin(), started.end());
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(started[i], i);
}

// An item that throws: the call throws it, and items not yet started stay so.
// Each item takes a millisecond, so that the others cannot all have run
// while the exception is caught (the first throw of a process, on a loaded
// machine, took long enough for 100,000 empty items).
TEST(Runtime, ParallelForStopsAtAThrow) {
  constexpr std::size_t kItems = 4000;
  std::atomic<std::size_t> ran{0};
  EXPECT_THROW(parallel_for_index(kItems,
                                  [&](std::size_t i) {
                                    ++ran;
                                    if (i == 3) throw std::runtime_error("item 3");
                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  }),
               std::runtime_error);
  EXPECT_LT(ran.load(), kItems / 2);
}

TEST(Runtime, WaitingTasksNeverStarveTheirChildren) {
  // More waiting tasks than cores, each waiting for work on the same pool.
  const int n = static_cast<int>(std::thread::hardware_concurrency()) * 3;
  std::atomic<int> done{0};
  TaskGroup outer;
  for (int i = 0; i < n; ++i)
    outer.spawn([&] {
      TaskGroup inner;
      inner.spawn([&] { done++; });
      inner.wait();
    });
  outer.wait();
  EXPECT_EQ(done.load(), n);
}

TEST(Runtime, SemaphoreBoundsConcurrency) {
  Semaphore sem(3);
  std::atomic<int> running{0}, peak{0};
  TaskGroup group;
  for (int i = 0; i < 24; ++i)
    group.spawn([&] {
      Semaphore::Permit permit(sem);
      const int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(2ms);
      --running;
    });
  group.wait();
  EXPECT_LE(peak.load(), 3);
  EXPECT_GE(peak.load(), 1);
}

// Weights of 1 to 7 out of 10: what is held at once never passes the
// capacity; a weight above it runs alone.
TEST(Runtime, WeightedSemaphoreNeverPassesItsCapacity) {
  WeightedSemaphore sem(10);
  std::atomic<std::uint64_t> held{0}, peak{0};
  std::atomic<int> alone_breaches{0};
  TaskGroup group;
  for (int i = 0; i < 40; ++i)
    group.spawn([&, i] {
      const std::uint64_t weight = i % 10 == 9 ? 50 : 1 + i % 7;
      auto permit = sem.acquire(weight);
      const auto now = held += permit.weight();
      auto p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      if (weight == 50 && now != 10) ++alone_breaches;
      std::this_thread::sleep_for(1ms);
      held -= permit.weight();
    });
  group.wait();
  EXPECT_LE(peak.load(), 10u);
  EXPECT_EQ(alone_breaches.load(), 0);
  EXPECT_EQ(sem.in_use(), 0u);
}

// A heavy request waiting for room is not overtaken by light ones asked
// after it.
TEST(Runtime, WeightedSemaphoreServesInArrivalOrder) {
  WeightedSemaphore sem(10);
  auto first = sem.acquire(6);
  std::vector<int> order;
  std::mutex m;
  std::thread heavy([&] {
    auto p = sem.acquire(8);
    std::lock_guard lock(m);
    order.push_back(8);
  });
  std::this_thread::sleep_for(30ms);
  std::thread light([&] {
    auto p = sem.acquire(3);  // would fit beside the first at once, not beside the heavy one
    std::lock_guard lock(m);
    order.push_back(3);
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(order.empty());
  first = WeightedSemaphore::Permit();
  heavy.join();
  light.join();
  EXPECT_EQ(order, (std::vector<int>{8, 3}));
}

TEST(Runtime, FifoMutexServesInArrivalOrder) {
  FifoMutex lock;
  std::vector<int> order;
  lock.lock();
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      lock.lock();
      order.push_back(i);
      lock.unlock();
    });
    std::this_thread::sleep_for(20ms);  // each asks after the previous one
  }
  lock.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Runtime, DeadlineCancelsAndAnswersOnTime) {
  std::atomic<bool> saw_cancel{false};
  const auto start = std::chrono::steady_clock::now();
  auto r = run_with_deadline(100ms, [&](CancelToken t) {
    while (!t.cancelled()) std::this_thread::sleep_for(1ms);
    saw_cancel = true;
    return 1;
  });
  EXPECT_FALSE(r.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  for (int i = 0; i < 1000 && !saw_cancel; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(saw_cancel);
  EXPECT_EQ(run_with_deadline(1s, [](CancelToken) { return 7; }), 7);
}

TEST(Runtime, BackgroundWorkIsAwaited) {
  std::atomic<int> n{0};
  for (int i = 0; i < 10; ++i)
    spawn_background([&] {
      std::this_thread::sleep_for(5ms);
      n++;
    });
  wait_background();
  EXPECT_EQ(n.load(), 10);
}

}  // namespace
}  // namespace vantel::core

namespace vantel::core {
namespace {

// A task's captures are released before wait() returns, so they may refer to
// objects that live only as long as the group's scope.
TEST(Runtime, TaskCapturesAreGoneBeforeWaitReturns) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> alive{0};
    {
      Semaphore sem(2);
      TaskGroup group;
      for (int i = 0; i < 8; ++i) {
        auto permit = std::make_shared<Semaphore::Permit>(sem);
        struct Witness {
          std::atomic<int>* n;
          explicit Witness(std::atomic<int>* n) : n(n) { ++*n; }
          ~Witness() { --*n; }
        };
        auto witness = std::make_shared<Witness>(&alive);
        group.spawn([permit, witness] {});
      }
      group.wait();
      EXPECT_EQ(alive.load(), 0);
    }
  }
}

}  // namespace
}  // namespace vantel::core
