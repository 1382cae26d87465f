// The command dispatcher: the sixteen command names and where each runs.
#pragma once

#include <span>
#include <string_view>

#include "core/command.hpp"

namespace vantel::lib {

struct CommandEntry {
  std::string_view name;
  core::CommandBody body;
  bool on_caller_thread;  // get_cache_dir answers before dispatch returns
};

std::span<const CommandEntry> commands();

// Takes one call from the page. Returns false for an unknown name (the caller
// answers core::command_not_found). Otherwise `reply` is called exactly once:
// before returning for get_cache_dir, later from a runtime task for the rest.
bool dispatch_command(std::string_view name, core::Json args, core::Reply reply,
                      bool bytes_payload = false);

// Runs one command body: arguments, work, answer; then starts the work the
// body detached. Exceptions become the call's error text.
void run_command(const CommandEntry& entry, core::Json args, const core::Reply& reply,
                 bool bytes_payload);

}  // namespace vantel::lib
