// Shared by the cloud command tests: the events of a call, a destination as
// the page sends it, and endpoints that fail in known ways.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/events.hpp"
#include "core/json.hpp"
#include "s3/records.hpp"

namespace vantel::s3::cloud_test {

using core::Json;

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

}  // namespace vantel::s3::cloud_test
