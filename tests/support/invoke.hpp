// Runs a command through the real dispatcher and waits for its answer.
#pragma once

#include <string>

#include "core/command.hpp"
#include "core/json.hpp"

namespace vantel::test {

// The answer of `name` called with `args`; an unknown name answers the
// bridge's not-found text.
core::Answer invoke(const std::string& name, core::Json args);

// The answer's error text ("" when the call succeeded).
std::string invoke_error(const std::string& name, core::Json args);

}  // namespace vantel::test
