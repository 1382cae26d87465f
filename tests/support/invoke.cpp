/*
 * Turns the dispatcher's callback reply into a plain return value, so that a test can call a
 * command in one expression.
 */
#include "support/invoke.hpp"

#include <future>

#include "core/runtime.hpp"
#include "lib/dispatcher.hpp"

namespace vantel::test {

core::Answer invoke(const std::string& name, core::Json args) {
  auto promise = std::make_shared<std::promise<core::Answer>>();
  auto fut = promise->get_future();
  if (!lib::dispatch_command(name, std::move(args),
                             [promise](core::Answer a) { promise->set_value(std::move(a)); }))
    return core::fail(core::command_not_found(name));
  auto answer = fut.get();
  // The answer can come before the command's detached work ends; waiting here lets the test look
  // at its effects.
  core::wait_background();
  return answer;
}

std::string invoke_error(const std::string& name, core::Json args) {
  auto a = invoke(name, std::move(args));
  return a ? std::string() : a.error_text();
}

}  // namespace vantel::test
