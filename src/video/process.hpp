// Child processes started from an argument list (never through a shell).
// Standard input is /dev/null; standard output is a pipe the caller reads;
// standard error is drained to its end on its own thread, so a chatty child
// never blocks on a full pipe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace vantel::video {

class Command {
 public:
  explicit Command(std::filesystem::path program) : program_(std::move(program)) {}

  Command& arg(std::string a) {
    args_.push_back(std::move(a));
    return *this;
  }
  Command& args(const std::vector<std::string>& list) {
    args_.insert(args_.end(), list.begin(), list.end());
    return *this;
  }

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

// How a child ended.
struct ExitStatus {
  bool success = false;  // exited with status 0
  int code = -1;         // exit status, or -1 when killed by a signal
  std::string text() const;
};

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

// A running child. Move-only; the destructor waits for the child (and the
// stderr thread) when wait() was not called, so no zombie is left.
class Child {
 public:
  // A program name without '/' is looked up on PATH. Fails with the
  // system's text (e.g. "No such file or directory") when it cannot start.
  static core::Result<Child> spawn(const Command& cmd);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Read end of the child's standard output; -1 once closed.
  int stdout_fd() const { return out_fd_; }
  void close_stdout();

  // Waits for the exit (retrying on EINTR) and collects standard error.
  core::Result<ExitStatus> wait();
  // The whole standard error, available after wait().
  const std::string& stderr_text() const { return *err_; }

 private:
  Child() = default;

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::unique_ptr<std::string> err_ = std::make_unique<std::string>();
  std::thread err_thread_;
};

// Runs `cmd` to its end, capturing standard output and standard error.
core::Result<Output> run_capture(const Command& cmd);

}  // namespace vantel::video
