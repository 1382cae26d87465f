// The credential store of the page (the bearer token): the Secret Service
// through libsecret. Without a Secret Service a value lives in memory for
// this run only; it is never written to a file. Values are never logged.
// Entries carry the attributes "service" (the store's name) and "key": two
// stores of different names never share an entry.
// Calls block: run them off the main thread.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"

namespace vantel::host {

class SecretStore {
 public:
  explicit SecretStore(std::string service_name) : service_(std::move(service_name)) {}

  core::Result<std::optional<std::string>> get(const std::string& key);
  core::Result<void> set(const std::string& key, const std::string& value);
  core::Result<void> remove(const std::string& key);

 private:
  std::string service_;
};

}  // namespace vantel::host
