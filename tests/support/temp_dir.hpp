// A temporary folder removed with everything in it at the end of a test.
#pragma once

#include <filesystem>
#include <string>

namespace vantel::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` bytes of filler into `p`, creating parent folders.
void write_file(const std::filesystem::path& p, std::size_t bytes);
void write_text(const std::filesystem::path& p, const std::string& text);

}  // namespace vantel::test
