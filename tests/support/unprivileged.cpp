/*
 * Forks a child that gives up root, runs the copied driver and sends its output back through a
 * pipe. The parent reads to the end, collects the exit status and takes the answer from the last
 * line. The caller must be allowed to change owners and users, in practice root, else the chown or
 * the child fails.
 */
#include "support/unprivileged.hpp"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace vantel::test {

namespace fs = std::filesystem;

Unprivileged unprivileged_user() {
  Unprivileged u;
  if (const passwd* pw = ::getpwnam("nobody")) {
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
  }
  return u;
}

core::Result<core::Json> invoke_unprivileged(const fs::path& invoke, const fs::path& work, const std::string& name,
                                             const core::Json& args) {
  const Unprivileged user = unprivileged_user();
  const fs::path exe = work / "vantel2-invoke";
  std::error_code ec;
  fs::copy_file(invoke, exe, fs::copy_options::overwrite_existing, ec);
  if (ec) return core::fail("copy of " + invoke.string() + " failed: " + ec.message());
  if (::chown(work.c_str(), user.uid, user.gid) != 0) return core::fail(std::string("chown: ") + std::strerror(errno));
  // Only the folder changes owner, not the copy in it, so the child needs the read and execute
  // bits for others.
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);

  int out[2];
  if (::pipe(out) != 0) return core::fail("pipe failed");
  // The strings are built before the fork: in a process with several threads the child should not
  // allocate memory before execve.
  const std::string text = args.dump();
  const std::string home = "HOME=" + work.string();
  const pid_t pid = ::fork();
  if (pid < 0) return core::fail("fork failed");
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // Groups go first and the user last, because after setuid the process may no longer change its
    // groups.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(126);
    if (::chdir(work.c_str()) != 0) ::_exit(126);
    char* const argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(name.c_str()),
                          const_cast<char*>(text.c_str()), nullptr};
    // The child gets just these two variables, nothing from the test's own environment.
    char* const envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execve(exe.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(out[1]);
  // Read to the end before waiting, since a child with more output than the pipe holds would block
  // and never exit. The end comes only because the parent closed its own write end above.
  std::string lines;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    lines.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Status 0 and 1 both go on to the answer line; 2 and up, which includes 126 and 127 from the
  // child branch, or a signal, is a failure of the run itself.
  if (!WIFEXITED(status) || WEXITSTATUS(status) >= 2) {
    return core::fail("the unprivileged child failed (status " + std::to_string(status) + "): " + lines);
  }
  // The last JSON line is the answer: {"ok":…} or {"error":…}.
  std::istringstream in(lines);
  std::string line, last;
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  // Parsing without exceptions: a broken or empty line gives a value that is not an object and
  // falls through to the last return.
  const core::Json answer = core::Json::parse(last, nullptr, false);
  if (answer.is_object() && answer.contains("ok")) return answer["ok"];
  if (answer.is_object() && answer.contains("error")) return core::fail(answer["error"].dump());
  return core::fail("no answer from the unprivileged child: " + lines);
}

}  // namespace vantel::test
