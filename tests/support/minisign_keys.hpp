// Keys and signatures made with Debian's minisign, for the update tests.
#pragma once

#include <filesystem>
#include <string>

namespace vantel::test {

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_text;    // the two-line key file
  std::string public_base64;  // as configured
};

// Runs a command line; fails the calling test when it does not exit 0.
bool run_ok(const std::string& command_line);
// Paths are put in single quotes.
std::string shell_quoted(const std::string& s);

MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name);
// The signature file text of `file` (legacy: the pre-hash-less "Ed" form).
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy = false);
std::string base64_text(const std::string& bytes);
std::string read_text(const std::filesystem::path& p);

}  // namespace vantel::test
