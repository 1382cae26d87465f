// The key-value store the page keeps in `vantel2.json`: loaded at start,
// changed in memory, written by save() (and when the application ends)
// under a temporary name and renamed over the file, so the file is never
// half written.
#pragma once

#include <filesystem>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vantel::host {

class KeyValueStore {
 public:
  KeyValueStore() = default;
  explicit KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}

  // Reads the file; a missing file is an empty store. A file that is not a
  // JSON object is set aside as `<name>.bad` on the next save, not lost.
  core::Result<void> load();
  core::Result<void> save();

  core::Json get(const std::string& key) const;  // null when absent
  void set(const std::string& key, core::Json value);
  void remove(const std::string& key);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  core::Json values_ = core::Json::object();
  bool unreadable_ = false;
};

// Writes `bytes` to `file` through a temporary file in the same folder,
// flushed to disk, then renamed over `file`.
core::Result<void> write_file_atomic(const std::filesystem::path& file, std::string_view bytes);

}  // namespace vantel::host
