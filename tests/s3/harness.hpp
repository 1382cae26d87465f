// Real and stand-in S3 servers for the storage tests, started on 127.0.0.1
// free ports and stopped when the object goes away, plus the independent
// check of what was stored through the `aws` command-line client.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "s3/client.hpp"
#include "s3/records.hpp"

namespace vantel::test {

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts `argv` and waits until `port` accepts connections; "" or the
  // reason it did not start.
  std::string start(const std::vector<std::string>& argv, int port, const std::filesystem::path& log);
  void stop();
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

int free_port();

enum class ServerKind { kS3rver, kMoto, kFault };

// One server with the key pair it accepts.
class S3Server {
 public:
  explicit S3Server(ServerKind kind);
  ~S3Server();

  // Empty when the server runs; else why it could not (VANTEL_REQUIRE).
  const std::string& unavailable() const { return why_; }
  std::string endpoint() const;
  s3::S3Config config(const std::string& bucket, const std::string& dest_id = "") const;
  // Creates a bucket (PUT bucket) through a plain signed request.
  bool create_bucket(const std::string& bucket) const;

  // The fault stand-in's controls.
  void set_faults(const core::Json& faults) const;
  core::Json state() const;

  const char* access_key() const;
  const char* secret_key() const;

 private:
  ServerKind kind_;
  std::filesystem::path dir_;
  ServerProcess process_;
  std::string why_;
};

// Runs a command line through the shell; answers the exit status and stdout.
struct Ran {
  int status = -1;
  std::string out;
};
Ran run(const std::string& command);
std::string shell_quote(const std::string& s);

// The independent client: `aws s3api` against one server.
class AwsCli {
 public:
  explicit AwsCli(const S3Server& server) : server_(server) {}
  static bool available();
  // "" when the client is on PATH, else the reason (for VANTEL_REQUIRE).
  static std::string missing();
  // key → size of every object in the bucket.
  std::vector<std::pair<std::string, std::uint64_t>> list(const std::string& bucket) const;
  // The object's bytes saved into `into`; false when it could not be read.
  bool get(const std::string& bucket, const std::string& key, const std::filesystem::path& into) const;
  core::Json head(const std::string& bucket, const std::string& key) const;
  // The multipart uploads still open in the bucket.
  std::size_t open_uploads(const std::string& bucket) const;

 private:
  std::string base() const;
  const S3Server& server_;
};

// A file of `size` bytes whose every 4 KiB block is stamped with its index,
// so misplaced or missing parts show.
void write_stamped(const std::filesystem::path& p, std::uint64_t size);
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// A test suite that starts moto, s3rver and the fault stand-in once for all
// of its tests, and stops them after the last one.
class ServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    moto_ = new S3Server(ServerKind::kMoto);
    s3rver_ = new S3Server(ServerKind::kS3rver);
    fault_ = new S3Server(ServerKind::kFault);
  }
  static void TearDownTestSuite() {
    delete moto_;
    delete s3rver_;
    delete fault_;
    moto_ = s3rver_ = fault_ = nullptr;
  }
  static inline S3Server* moto_ = nullptr;
  static inline S3Server* s3rver_ = nullptr;
  static inline S3Server* fault_ = nullptr;
};

}  // namespace vantel::test
