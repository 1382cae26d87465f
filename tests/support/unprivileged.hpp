// Runs one command through the command driver (vantel2-invoke) as an
// unprivileged user, for the checks that root would pass by reading every
// file (an unreadable source, say).
#pragma once

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vantel::test {

// The user the child runs as: "nobody" (else uid and gid 65534).
struct Unprivileged {
  unsigned uid = 65534;
  unsigned gid = 65534;
};
Unprivileged unprivileged_user();

// Copies `invoke` into `work` (so the child can run it whatever the
// permissions of the build folder), hands `work` to the unprivileged user,
// then runs `invoke NAME ARGS` there as that user with HOME=work. Answers
// the command's `ok` value, or the `error` text, or why the child failed.
core::Result<core::Json> invoke_unprivileged(const std::filesystem::path& invoke, const std::filesystem::path& work,
                                             const std::string& name, const core::Json& args);

}  // namespace vantel::test
