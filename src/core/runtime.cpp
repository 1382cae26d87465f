/*
 * Queues jobs on two thread pools that grow on demand, and supplies the waiting tools around them.
 * A worker takes a job under the pool's mutex, runs it unlocked and logs what it throws.
 * Background work and task groups raise a count before submitting and lower it after the job's
 * captures are gone, so a waiter cannot see zero too early. The weighted semaphore and the ordered
 * lock admit callers by ticket.
 */
#include "core/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "core/log.hpp"

namespace vantel::core {

namespace {

constexpr auto kSpareIdle = std::chrono::seconds(20);

// hardware_concurrency answers 0 when the count is unknown.
std::size_t cores() {
  const auto n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

// An exception leaving a detached thread would end the process, and one leaving a counted job
// would skip the decrement its waiter needs.
void run_guarded(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    lib_log().error("[runtime] task failed: {}", e.what());
  } catch (...) {
    lib_log().error("[runtime] task failed");
  }
}

}  // namespace

Pool::Pool(std::string name, std::size_t base_threads, std::size_t max_threads)
    : name_(std::move(name)), base_(base_threads), max_(max_threads) {}

Pool::~Pool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
  // Threads are detached; the pools live for the whole process.
}

void Pool::submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(job));
  // idle_ still counts workers notified but not yet awake, so it is compared with the whole queue:
  // with one idle worker, a first job wakes it, and a second submitted at once makes the queue 2
  // and starts a thread.
  if (idle_ >= queue_.size()) {
    cv_.notify_one();
    return;
  }
  if (threads_ < max_) {
    const bool base = threads_ < base_;
    ++threads_;
    std::thread([this, base] { worker(base); }).detach();
  } else {
    cv_.notify_one();
  }
}

void Pool::worker(bool base) {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty() && !stopping_) {
      ++idle_;
      // Base threads wait without limit. A spare that times out leaves only if the queue is still
      // empty under the lock, so a job submitted just then is not stranded.
      if (base) {
        cv_.wait(lock);
      } else if (cv_.wait_for(lock, kSpareIdle) == std::cv_status::timeout && queue_.empty()) {
        --idle_;
        --threads_;
        return;
      }
      --idle_;
    }
    if (stopping_) {
      --threads_;
      return;
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(job);
    // Destroys the captures while unlocked: a destructor that submits to this pool would otherwise
    // deadlock on mutex_.
    job = nullptr;
    lock.lock();
  }
}

Pool& async_pool() {
  static auto* pool = new Pool("async", cores(), 1024);
  return *pool;
}

Pool& blocking_pool() {
  static auto* pool = new Pool("blocking", 0, 512);
  return *pool;
}

void spawn(std::function<void()> job) { async_pool().submit(std::move(job)); }
void spawn_blocking(std::function<void()> job) { blocking_pool().submit(std::move(job)); }

namespace {
std::mutex g_bg_mutex;
std::condition_variable g_bg_cv;
std::size_t g_bg_pending = 0;
}  // namespace

void spawn_background(std::function<void()> job) {
  {
    std::lock_guard lock(g_bg_mutex);
    ++g_bg_pending;
  }
  spawn([job = std::move(job)]() mutable {
    run_guarded(job);
    job = nullptr;
    std::lock_guard lock(g_bg_mutex);
    if (--g_bg_pending == 0) g_bg_cv.notify_all();
  });
}

BackgroundHold::BackgroundHold() {
  std::lock_guard lock(g_bg_mutex);
  ++g_bg_pending;
}

BackgroundHold::~BackgroundHold() {
  std::lock_guard lock(g_bg_mutex);
  if (--g_bg_pending == 0) g_bg_cv.notify_all();
}

void wait_background() {
  std::unique_lock lock(g_bg_mutex);
  g_bg_cv.wait(lock, [] { return g_bg_pending == 0; });
}

void TaskGroup::spawn(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  pool_.submit([this, job = std::move(job)]() mutable {
    run_guarded(job);
    // What the job captured goes first: once the count reaches zero the
    // waiter may return and free what those captures point into.
    job = nullptr;
    // Notifies with the mutex held, so the waiter cannot return and destroy the group, cv_
    // included, before notify_all is done.
    std::lock_guard lock(mutex_);
    if (--pending_ == 0) cv_.notify_all();
  });
}

void TaskGroup::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return pending_ == 0; });
}

void Semaphore::acquire() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return permits_ > 0; });
  --permits_;
}

void Semaphore::release() {
  std::lock_guard lock(mutex_);
  ++permits_;
  cv_.notify_one();
}

// When a held permit is assigned a newly acquired one, the old weight is given back only here, so
// both must fit at once.
WeightedSemaphore::Permit& WeightedSemaphore::Permit::operator=(Permit&& o) noexcept {
  if (this != &o) {
    if (s_ != nullptr) s_->release(weight_);
    s_ = std::exchange(o.s_, nullptr);
    weight_ = o.weight_;
  }
  return *this;
}

WeightedSemaphore::Permit::~Permit() {
  if (s_ != nullptr) s_->release(weight_);
}

WeightedSemaphore::Permit WeightedSemaphore::acquire(std::uint64_t weight) {
  std::unique_lock lock(mutex_);
  const auto ticket = next_ticket_++;
  // The weight is clamped inside the test because set_capacity can change the limit during the
  // wait. With capacity 100 and 60 in use, a weight of 250 counts as 100 and waits until used_ is
  // 0.
  cv_.wait(lock, [&] { return serving_ == ticket && used_ + std::min(weight, capacity_) <= capacity_; });
  // Same lock, same value as the test accepted; the permit later releases exactly this much.
  weight = std::min(weight, capacity_);
  used_ += weight;
  ++serving_;
  cv_.notify_all();  // the next in line may fit too
  return Permit(this, weight);
}

void WeightedSemaphore::release(std::uint64_t weight) {
  std::lock_guard lock(mutex_);
  used_ -= weight;
  cv_.notify_all();
}

void WeightedSemaphore::set_capacity(std::uint64_t capacity) {
  std::lock_guard lock(mutex_);
  capacity_ = capacity;
  cv_.notify_all();
}

std::uint64_t WeightedSemaphore::capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

std::uint64_t WeightedSemaphore::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void FifoMutex::lock() {
  std::unique_lock lock(mutex_);
  const auto ticket = next_ticket_++;
  cv_.wait(lock, [&] { return serving_ == ticket; });
}

void FifoMutex::unlock() {
  std::lock_guard lock(mutex_);
  ++serving_;
  // Wakes all, since only the holder of the served ticket can go on and notify_one might pick
  // another.
  cv_.notify_all();
}

void parallel_for_index(std::size_t n, const std::function<void(std::size_t)>& fn) {
  static tbb::task_arena arena(static_cast<int>(cores()));
  arena.execute([&] {
    // Each index is a whole item (a photo, a file): every worker takes the
    // next one as it becomes free, in the order given, so the last ones are
    // spread over every worker instead of queued in one worker's chunk.
    // An index that throws stops the others from being started, and its
    // exception is the call's.
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    // One range of size 1 per worker, each looping on the shared counter: 3 items on 8 cores start
    // 3 workers, 0 items none.
    const std::size_t workers = std::min<std::size_t>(n, cores());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, workers, 1),
                      [&](const tbb::blocked_range<std::size_t>&) {
                        for (std::size_t i = next++; i < n; i = next++) {
                          try {
                            fn(i);
                          } catch (...) {
                            // Moves the counter to the end; items already running still finish,
                            // and the first exception stored is kept, whatever its index.
                            next = n;
                            std::lock_guard lock(failure_mutex);
                            if (!failure) failure = std::current_exception();
                          }
                        }
                      },
                      tbb::simple_partitioner());
    if (failure) std::rethrow_exception(failure);
  });
}

}  // namespace vantel::core
