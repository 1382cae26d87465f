/*
 * Runs local S3 servers as child processes for the tests and looks at their contents through the
 * aws command-line client. An S3Server makes a temporary folder, picks a free port, builds the
 * command line for its kind and hands it to ServerProcess, which forks and waits until the port
 * accepts connections. A failure on the way is kept as text in why_, which stays empty when the
 * server is up. Clients then take their address from the process's port and their keys from the
 * server's kind. On destruction the process is stopped before its folder is removed.
 */
#include "s3/harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

#ifndef VANTEL_S3_TEST_DIR
#error "VANTEL_S3_TEST_DIR must name tests/s3"
#endif

namespace vantel::test {

namespace fs = std::filesystem;

namespace {

// True as soon as something on the loopback address accepts a connection; nothing is sent.
bool port_open(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::optional<std::string> which(const std::string& name) {
  auto r = run("command -v " + shell_quote(name) + " 2>/dev/null");
  if (r.status != 0 || r.out.empty()) return std::nullopt;
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

const fs::path kDir = VANTEL_S3_TEST_DIR;

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning so that the server can bind the number itself.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

ServerProcess::~ServerProcess() { stop(); }

// Returns an empty string once the port answers, otherwise the reason. argv must hold at least the
// program name, which execvp looks up on PATH.
std::string ServerProcess::start(const std::vector<std::string>& argv, int port, const fs::path& log) {
  port_ = port;
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test leaves no server behind
    // Both output streams go to the log, which is emptied first; its start is quoted if the server
    // exits early.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // The group is set here as well as in the child, so it exists whichever of the two runs first,
  // and stop() can signal it.
  pid_ = pid;
  ::setpgid(pid, pid);
  for (int i = 0; i < 300; ++i) {  // up to 30 s (moto imports a lot)
    if (port_open(port)) return "";
    int status = 0;
    // Catches a server that ended before listening, including exit code 127 when the program could
    // not be run. The child is reaped at this point, so pid_ is cleared to keep stop() from
    // signalling a number that may be reused.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid_ = -1;
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      return argv[0] + " exited: " + text.substr(0, 400);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop();
  return argv[0] + " did not listen on port " + std::to_string(port);
}

// Asks the whole process group to end, so that children of a launcher script go too, and waits up
// to 50 × 50 ms = 2.5 s before killing it. Calling it again, or without a running server, does
// nothing.
void ServerProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

S3Server::S3Server(ServerKind kind) : kind_(kind) {
  std::string tmpl = (fs::temp_directory_path() / "vantel-s3-XXXXXX").string();
  // mkdtemp writes the chosen name over the X letters, hence the modifiable string.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    why_ = "no temporary folder";
    return;
  }
  dir_ = tmpl;
  const int port = free_port();
  std::vector<std::string> argv;
  switch (kind) {
    case ServerKind::kS3rver: {
      const fs::path bin = kDir / "node_modules" / "s3rver" / "bin" / "s3rver.js";
      if (!fs::exists(bin)) {
        why_ = "s3rver is not installed (run `npm ci` in tests/s3)";
        return;
      }
      fs::create_directories(dir_ / "data");
      // Through the launcher that lets s3rver page listings past 1,000 keys.
      argv = {(kDir / "s3rver.sh").string(), "-d",       (dir_ / "data").string(), "-a", "127.0.0.1",
              "-p",                          std::to_string(port), "--silent", "--no-vhost-buckets"};
      break;
    }
    case ServerKind::kMoto: {
      const auto bin = which("moto_server");
      if (!bin) {
        why_ = "moto_server is not on PATH (Python package moto[server])";
        return;
      }
      argv = {*bin, "-H", "127.0.0.1", "-p", std::to_string(port)};
      break;
    }
    case ServerKind::kFault: {
      if (!fs::exists(kDir / "node_modules" / "aws4")) {
        why_ = "aws4 is not installed (run `npm ci` in tests/s3)";
        return;
      }
      // The keys are passed on the command line so that the server and config() use the same pair.
      argv = {"node", (kDir / "fault_server.js").string(), std::to_string(port), access_key(), secret_key()};
      break;
    }
  }
  why_ = process_.start(argv, port, dir_ / "server.log");
}

S3Server::~S3Server() {
  // The server goes first, as it may still be writing into the folder. Removal errors are dropped
  // because a destructor must not throw.
  process_.stop();
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

const char* S3Server::access_key() const {
  return kind_ == ServerKind::kS3rver ? "S3RVER" : "AKIDVANTELTEST";
}
const char* S3Server::secret_key() const {
  return kind_ == ServerKind::kS3rver ? "S3RVER" : "vantel/test+secret";
}

std::string S3Server::endpoint() const { return "http://127.0.0.1:" + std::to_string(process_.port()); }

// dest_id is left unset, not set to an empty text, when none is given.
s3::S3Config S3Server::config(const std::string& bucket, const std::string& dest_id) const {
  s3::S3Config c;
  c.endpoint = endpoint();
  c.bucket = bucket;
  c.region = "us-east-1";
  c.access_key_id = access_key();
  c.secret_access_key = secret_key();
  if (!dest_id.empty()) c.dest_id = dest_id;
  return c;
}

// A PUT that names a bucket and no key creates the bucket.
bool S3Server::create_bucket(const std::string& bucket) const {
  auto client = s3::create_client(config(bucket));
  if (!client) return false;
  s3::detail::S3Request r;
  r.method = "PUT";
  r.bucket = bucket;
  return (*client)->send(r).ok();
}

void S3Server::set_faults(const core::Json& faults) const {
  run("curl -s -X POST --data-binary " + shell_quote(faults.dump()) + " " + endpoint() + "/__fault");
}

core::Json S3Server::state() const {
  auto r = run("curl -s " + endpoint() + "/__state");
  return core::Json::parse(r.out, nullptr, false);
}

// A single quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
// added and the text reopened: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

Ran run(const std::string& command) {
  Ran r;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int st = ::pclose(p);
  // A command ended by a signal has no exit code and gives -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

bool AwsCli::available() { return which("aws").has_value(); }
std::string AwsCli::missing() { return available() ? "" : "the aws command-line client is not on PATH"; }

// Built as variable assignments in front of the command, so the test's own environment stays
// unchanged. The empty pager keeps the client from waiting on a terminal, and the text ends in a
// space for the subcommand.
std::string AwsCli::base() const {
  return std::string("AWS_ACCESS_KEY_ID=") + shell_quote(server_.access_key()) +
         " AWS_SECRET_ACCESS_KEY=" + shell_quote(server_.secret_key()) +
         " AWS_DEFAULT_REGION=us-east-1 AWS_EC2_METADATA_DISABLED=true AWS_PAGER= aws --endpoint-url " +
         server_.endpoint() + " s3api ";
}

// Sorted by key so that comparisons do not depend on the server's order. A failed call and an
// empty bucket both give an empty list.
std::vector<std::pair<std::string, std::uint64_t>> AwsCli::list(const std::string& bucket) const {
  auto r = run(base() + "list-objects-v2 --bucket " + shell_quote(bucket) + " --output json 2>/dev/null");
  std::vector<std::pair<std::string, std::uint64_t>> out;
  auto j = core::Json::parse(r.out, nullptr, false);
  if (j.is_discarded() || !j.contains("Contents")) return out;
  for (const auto& c : j["Contents"])
    out.emplace_back(c["Key"].get<std::string>(), c["Size"].get<std::uint64_t>());
  std::sort(out.begin(), out.end());
  return out;
}

bool AwsCli::get(const std::string& bucket, const std::string& key, const fs::path& into) const {
  auto r = run(base() + "get-object --bucket " + shell_quote(bucket) + " --key " + shell_quote(key) + " " +
               shell_quote(into.string()) + " >/dev/null 2>&1");
  return r.status == 0;
}

core::Json AwsCli::head(const std::string& bucket, const std::string& key) const {
  auto r = run(base() + "head-object --bucket " + shell_quote(bucket) + " --key " + shell_quote(key) +
               " --output json 2>/dev/null");
  return core::Json::parse(r.out, nullptr, false);
}

// The answer has no "Uploads" when none are open; a failed call also gives 0.
std::size_t AwsCli::open_uploads(const std::string& bucket) const {
  auto r =
      run(base() + "list-multipart-uploads --bucket " + shell_quote(bucket) + " --output json 2>/dev/null");
  auto j = core::Json::parse(r.out, nullptr, false);
  if (j.is_discarded() || !j.contains("Uploads")) return 0;
  return j["Uploads"].size();
}

// Starts each 4096-byte block with its index, so that missing or swapped blocks show in a
// comparison. A size of 10,000 gets the stamps 0, 1 and 2 at offsets 0, 4096 and 8192; the second
// megabyte begins with 256.
void write_stamped(const fs::path& p, std::uint64_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::uint64_t written = 0;
  while (written < size) {
    for (std::size_t off = 0; off < block.size(); off += 4096) {
      const std::uint64_t index = (written + off) / 4096;
      std::memcpy(block.data() + off, &index, sizeof index);
    }
    // The last write is cut to the exact size, which need not be a multiple of the block.
    const auto n = std::min<std::uint64_t>(block.size(), size - written);
    out.write(block.data(), static_cast<std::streamsize>(n));
    written += n;
  }
}

// cmp exits with 0 for identical files alone, so a missing file counts as different.
bool same_bytes(const fs::path& a, const fs::path& b) {
  return run("cmp -s " + shell_quote(a.string()) + " " + shell_quote(b.string())).status == 0;
}

}  // namespace vantel::test
