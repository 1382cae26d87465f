#include "support/minisign_keys.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantel::test {

namespace fs = std::filesystem;

bool run_ok(const std::string& command_line) {
  const int rc = std::system((command_line + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(rc, 0) << command_line;
  return rc == 0;
}

std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64_text(const std::string& bytes) {
  // The length from libsodium counts a terminating zero: 3 bytes need 4 characters and give 5
  // here, cut to 4 below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

MinisignKey make_minisign_key(const fs::path& dir, const std::string& name) {
  MinisignKey k;
  k.public_file = dir / (name + ".pub");
  k.secret_file = dir / (name + ".key");
  // minisign writes the key id without its leading zeros, so one key in
  // sixteen has a shorter comment line; the tests sign with the full form,
  // as a release key has it (how a short id reads has its own test).
  for (int attempt = 0; attempt < 64; ++attempt) {
    run_ok("minisign -G -f -W -p " + shell_quoted(k.public_file.string()) + " -s " +
           shell_quoted(k.secret_file.string()));
    k.public_text = read_text(k.public_file);
    k.public_base64 = base64_text(k.public_text);
    const std::string comment = k.public_text.substr(0, k.public_text.find('\n'));
    if (comment.size() - comment.rfind(' ') - 1 == 16) break;  // the id, its last word
  }
  return k;
}

std::string minisign_sign(const MinisignKey& key, const fs::path& file, const std::string& trusted_comment,
                          bool legacy) {
  const fs::path sig = file.string() + ".minisig";
  run_ok(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + shell_quoted(key.secret_file.string()) + " -m " +
         shell_quoted(file.string()) + " -x " + shell_quoted(sig.string()) + " -t " + shell_quoted(trusted_comment));
  return read_text(sig);
}

}  // namespace vantel::test
