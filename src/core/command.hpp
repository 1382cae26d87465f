// What a command body receives and answers. A body reads its arguments,
// does its work and returns the answer (a JSON value or an error text).
// Work that must outlive the answer is handed to Call::detach and starts
// right after the answer is sent, so the page hears the answer before any
// event of that work.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vantel::core {

using Answer = Result<Json>;
// Called exactly once per call, from any thread.
using Reply = std::function<void(Answer)>;

class Call {
 public:
  explicit Call(Args args) : args(std::move(args)) {}

  Args args;

  void detach(std::function<void()> job) { detached_.push_back(std::move(job)); }
  std::vector<std::function<void()>> take_detached() { return std::move(detached_); }

 private:
  std::vector<std::function<void()>> detached_;
};

using CommandBody = Answer (*)(Call&);

}  // namespace vantel::core
