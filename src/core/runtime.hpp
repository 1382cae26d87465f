// The runtime the commands run on:
// - an asynchronous pool (one worker per core) that runs every command body
//   and the background work of start_s3_sync and encode_videos;
// - a blocking pool for file work, variants, encodes and other long jobs;
// - task groups, counting semaphores, a first-come first-served lock,
//   deadlines with cancellation, and a data-parallel map that keeps order.
//
// Both pools keep their base threads and add a thread when every thread is
// busy, so a command that waits never starves another one; threads added
// above the base leave again after a while without work.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantel::core {

class Pool {
 public:
  Pool(std::string name, std::size_t base_threads, std::size_t max_threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void submit(std::function<void()> job);

 private:
  void worker(bool base);

  std::string name_;
  std::size_t base_;
  std::size_t max_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

Pool& async_pool();
Pool& blocking_pool();

// Runs `job` on the asynchronous pool; exceptions are caught and logged.
void spawn(std::function<void()> job);
// Runs `job` on the blocking pool; exceptions are caught and logged.
void spawn_blocking(std::function<void()> job);

// Runs `fn` on the blocking pool and waits for its result. An exception
// thrown by `fn` is rethrown here.
template <class F>
auto run_blocking(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  blocking_pool().submit([task] { (*task)(); });
  return fut.get();
}

// Detached background work that outlives the command that started it.
// wait_background() returns once all of it has finished (the test driver).
void spawn_background(std::function<void()> job);
void wait_background();

// Counts as background work while it lives: held from before a command's
// answer until its detached jobs are spawned, so that a waiter woken by the
// answer cannot miss them.
class BackgroundHold {
 public:
  BackgroundHold();
  ~BackgroundHold();
  BackgroundHold(const BackgroundHold&) = delete;
  BackgroundHold& operator=(const BackgroundHold&) = delete;
};

// A set of tasks that can be awaited together.
class TaskGroup {
 public:
  explicit TaskGroup(Pool& pool = async_pool()) : pool_(pool) {}
  ~TaskGroup() { wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void spawn(std::function<void()> job);
  void wait();

 private:
  Pool& pool_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t pending_ = 0;
};

class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : permits_(permits) {}
  void acquire();
  void release();

  class Permit {
   public:
    explicit Permit(Semaphore& s) : s_(&s) { s_->acquire(); }
    ~Permit() {
      if (s_ != nullptr) s_->release();
    }
    Permit(Permit&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;

   private:
    Semaphore* s_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t permits_;
};

// Permits of different weights out of one capacity (bytes of memory, say),
// served in the order in which they were asked, so a heavy request is not
// overtaken for ever by light ones. A weight above the whole capacity is
// taken as the whole capacity: it waits until nothing else holds a part,
// then runs alone.
class WeightedSemaphore {
 public:
  explicit WeightedSemaphore(std::uint64_t capacity) : capacity_(capacity) {}

  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& o) noexcept : s_(std::exchange(o.s_, nullptr)), weight_(o.weight_) {}
    Permit& operator=(Permit&& o) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit();
    std::uint64_t weight() const { return weight_; }

   private:
    friend class WeightedSemaphore;
    Permit(WeightedSemaphore* s, std::uint64_t weight) : s_(s), weight_(weight) {}
    WeightedSemaphore* s_ = nullptr;
    std::uint64_t weight_ = 0;
  };

  // Blocks until `weight` (at most the capacity) fits beside what is held.
  Permit acquire(std::uint64_t weight);
  // Takes effect for the waiters at once; held permits keep their weight.
  void set_capacity(std::uint64_t capacity);
  std::uint64_t capacity() const;
  std::uint64_t in_use() const;

 private:
  void release(std::uint64_t weight);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t capacity_;
  std::uint64_t used_ = 0;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// A lock whose waiters are served in the order in which they asked.
class FifoMutex {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// Shared flag that long operations poll to abandon their work.
class CancelToken {
 public:
  CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { flag_->store(true); }
  bool cancelled() const { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Runs `fn(token)` on the blocking pool and waits at most `limit`. On time-out
// the token is cancelled (the work should notice and stop) and nullopt is
// returned at once; the work's result is then dropped.
template <class F>
auto run_with_deadline(std::chrono::milliseconds limit, F&& fn)
    -> std::optional<std::invoke_result_t<F, CancelToken>> {
  using R = std::invoke_result_t<F, CancelToken>;
  CancelToken token;
  auto task = std::make_shared<std::packaged_task<R()>>(
      [fn = std::forward<F>(fn), token]() mutable { return fn(token); });
  auto fut = task->get_future();
  blocking_pool().submit([task] { (*task)(); });
  if (fut.wait_for(limit) != std::future_status::ready) {
    token.cancel();
    return std::nullopt;
  }
  return fut.get();
}

// Applies `fn` to every element on the data-parallel pool (one thread per
// core) and answers the results in input order. Elements are started in
// input order, each by the next worker free.
void parallel_for_index(std::size_t n, const std::function<void(std::size_t)>& fn);

template <class In, class F>
auto parallel_map(const std::vector<In>& in, F&& fn) -> std::vector<std::invoke_result_t<F, const In&>> {
  using R = std::invoke_result_t<F, const In&>;
  std::vector<std::optional<R>> slots(in.size());
  parallel_for_index(in.size(), [&](std::size_t i) { slots[i].emplace(fn(in[i])); });
  std::vector<R> out;
  out.reserve(in.size());
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace vantel::core
