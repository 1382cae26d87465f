// Records the events sent while it lives (it is the event sink meanwhile).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/events.hpp"
#include "core/json.hpp"

namespace vantel::test {

class Events {
 public:
  Events() {
    core::set_event_sink([this](std::string_view name, const core::Json& payload) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(std::string(name), payload);
    });
  }
  ~Events() { core::set_event_sink(nullptr); }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  std::vector<std::pair<std::string, core::Json>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, core::Json>> seen_;
};

}  // namespace vantel::test
