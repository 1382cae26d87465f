/*
 * Starts a program with its output on pipes and collects what it prints and how it ends.
 * Child::spawn gives standard error to a thread and leaves standard output to the caller, who
 * reads it and then calls wait() to reap the process and join the thread. run_capture performs
 * that whole sequence for callers who want just the text and the status.
 */
#include "video/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vantel::video {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Reads `fd` to its end into `out` (EINTR retried), then closes it.
void drain(int fd, std::string* out) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out->append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
}

// Closes whatever ends it still owns, so an early return in spawn leaks nothing; release() hands
// one end over and the destructor then skips it.
struct Pipe {
  int fds[2] = {-1, -1};
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int release(int i) {
    const int fd = fds[i];
    fds[i] = -1;
    return fd;
  }
};

}  // namespace

std::string ExitStatus::text() const {
  return code >= 0 ? "exit status: " + std::to_string(code) : std::string("terminated by a signal");
}

core::Result<Child> Child::spawn(const Command& cmd) {
  // Close-on-exec pipes, so children started at the same time by other
  // threads do not inherit our ends (which would keep our reads from ending).
  Pipe out, err;
  if (::pipe2(out.fds, O_CLOEXEC) != 0 || ::pipe2(err.fds, O_CLOEXEC) != 0)
    return core::fail(errno_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 leaves close-on-exec off on the copy, so the child keeps 1 and 2 while the original pipe
  // ends vanish at exec.
  posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fds[1], 2);

  const std::string program = cmd.program().native();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : cmd.arguments()) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const bool search = program.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                        : ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so rc is used here and not errno.
  if (rc != 0) return core::fail(errno_text(rc));

  ::close(out.release(1));
  ::close(err.release(1));
  Child child;
  child.pid_ = pid;
  child.out_fd_ = out.release(0);
  const int err_fd = err.release(0);
  // The thread holds the heap string's address, which stays the same when the Child is moved.
  std::string* sink = child.err_.get();
  child.err_thread_ = std::thread([err_fd, sink] { drain(err_fd, sink); });
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      out_fd_(other.out_fd_),
      err_(std::move(other.err_)),
      err_thread_(std::move(other.err_thread_)) {
  other.pid_ = -1;
  other.out_fd_ = -1;
  other.err_ = std::make_unique<std::string>();
}

Child::~Child() {
  if (pid_ >= 0) (void)wait();
  close_stdout();
  if (err_thread_.joinable()) err_thread_.join();
}

void Child::close_stdout() {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

core::Result<ExitStatus> Child::wait() {
  // Closing our end first lets a child still writing to stdout finish.
  close_stdout();
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Saved now because closing and joining in the stderr thread's cleanup may change errno before
  // it is reported.
  const int wait_errno = errno;
  // Cleared even when waitpid failed, so the destructor does not wait a second time.
  pid_ = -1;
  // After the join nothing else writes to err_, so stderr_text() needs no lock.
  if (err_thread_.joinable()) err_thread_.join();
  if (r < 0) return core::fail(errno_text(wait_errno));
  ExitStatus st;
  // Death by a signal keeps the defaults, success false and code -1, which text() relies on.
  if (WIFEXITED(status)) {
    st.code = WEXITSTATUS(status);
    st.success = st.code == 0;
  }
  return st;
}

// Standard output must be read to its end before wait(), which closes the pipe. A non-zero exit
// still gives a successful Result, so callers must check output.status.
core::Result<Output> run_capture(const Command& cmd) {
  VT_TRY(auto child, Child::spawn(cmd));
  Output output;
  const int fd = child.stdout_fd();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      output.out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  VT_TRY(output.status, child.wait());
  output.err = child.stderr_text();
  return output;
}

}  // namespace vantel::video
