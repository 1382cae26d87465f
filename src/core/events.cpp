#include "core/events.hpp"

#include <mutex>

namespace vantel::core {

namespace {
std::mutex g_mutex;
EventSink g_sink;
}  // namespace

void set_event_sink(EventSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

void emit(std::string_view name, const Json& payload) {
  // Held while the sink runs: that is what keeps delivery in call order.
  std::lock_guard lock(g_mutex);
  if (g_sink) g_sink(name, payload);
}

}  // namespace vantel::core
