// Shared by the cloud command tests: the events of a call, a destination as
// the page sends it, and endpoints that fail in known ways.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/events.hpp"
#include "core/json.hpp"
#include "s3/client.hpp"
#include "s3/harness.hpp"
#include "s3/records.hpp"

namespace vantel::s3::cloud_test {

using core::Json;

// Item ids the suites share: three well-formed UUIDs, in sort order.
inline const std::string kA = "0b7e2f3a-1c2d-4e5f-8a9b-0c1d2e3f4a5b";
inline const std::string kB = "1c8f3a4b-2d3e-4f50-9bac-1d2e3f4a5b6c";
inline const std::string kC = "2d904b5c-3e4f-4061-8cbd-2e3f4a5b6c7d";

struct Events {
  std::mutex m;
  std::vector<std::pair<std::string, Json>> list;

  void install() {
    clear();
    core::set_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(m);
      list.emplace_back(std::string(name), payload);
    });
  }
  void clear() {
    std::lock_guard lock(m);
    list.clear();
  }
  std::vector<std::string> names() {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.first);
    return out;
  }
  // The payload of the one event whose `key` field is `key`.
  Json by_key(const std::string& key) {
    std::lock_guard lock(m);
    for (const auto& e : list)
      if (e.second.value("key", "") == key) return e.second;
    return nullptr;
  }
};

inline Events& events() {
  static auto* e = new Events();
  return *e;
}

inline Json config_json(const S3Config& c) {
  Json j = {{"endpoint", c.endpoint}, {"bucket", c.bucket}, {"region", c.region},
            {"accessKeyId", c.access_key_id}, {"secretAccessKey", c.secret_access_key}};
  if (c.dest_id) j["destId"] = *c.dest_id;
  return j;
}

// A destination whose port refuses connections.
inline S3Config nowhere(const std::string& bucket = "nowhere") {
  S3Config c;
  c.endpoint = "http://127.0.0.1:9";
  c.bucket = bucket;
  c.region = "us-east-1";
  c.access_key_id = "AK";
  c.secret_access_key = "SK";
  return c;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Stores one object through our own client.
inline void put(const test::S3Server& server, const std::string& bucket, const std::string& key,
                const std::string& body) {
  auto client = create_client(server.config(bucket));
  ASSERT_TRUE(client) << client.error_text();
  ASSERT_TRUE((*client)->put_object(bucket, key, "application/octet-stream", body)) << key;
}

// A suite that starts s3rver and the fault stand-in once for its tests.
class S3rverAndFault : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s3rver_ = new test::S3Server(test::ServerKind::kS3rver);
    fault_ = new test::S3Server(test::ServerKind::kFault);
  }
  static void TearDownTestSuite() {
    delete s3rver_;
    delete fault_;
    s3rver_ = fault_ = nullptr;
  }
  static inline test::S3Server* s3rver_ = nullptr;
  static inline test::S3Server* fault_ = nullptr;
};

}  // namespace vantel::s3::cloud_test
