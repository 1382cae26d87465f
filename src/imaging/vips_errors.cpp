#include "imaging/vips_errors.hpp"

#include <pthread.h>
#include <vips/vips.h>

namespace vantel::imaging::detail {

namespace {

thread_local std::uint64_t t_taken = 0;

// A waiting writer goes before readers that come after it: a run alone
// waits only for the work running when it asked.
struct Gate {
  pthread_rwlock_t lock;
  Gate() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
};

pthread_rwlock_t* gate() {
  static Gate g;
  return &g.lock;
}

}  // namespace

SideBySide::SideBySide() { pthread_rwlock_rdlock(gate()); }
SideBySide::~SideBySide() { pthread_rwlock_unlock(gate()); }

Alone::Alone() {
  pthread_rwlock_wrlock(gate());
  vips_error_clear();
}
Alone::~Alone() { pthread_rwlock_unlock(gate()); }

std::uint64_t vips_texts_taken_here() { return t_taken; }

std::string take_vips_text() {
  ++t_taken;
  char* text = vips_error_buffer_copy();
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

}  // namespace vantel::imaging::detail
