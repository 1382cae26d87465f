// Events from the back end to the page. The sink is installed once at start
// (the desktop host, or the test driver); emit() may be called from any
// thread and events reach the sink in the order of the emit() calls.
#pragma once

#include <functional>
#include <string_view>

#include "core/json.hpp"

namespace vantel::core {

using EventSink = std::function<void(std::string_view name, const Json& payload)>;

void set_event_sink(EventSink sink);
void emit(std::string_view name, const Json& payload);

}  // namespace vantel::core
