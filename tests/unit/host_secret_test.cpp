#include "host/secret.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/require.hpp"

namespace vantel::host {
namespace {

constexpr const char* kKey = "vantel2-token";

// What `secret-tool lookup service SERVICE key KEY` finds (the entry as any
// other Secret Service client sees it).
std::string lookup(const std::string& service) {
  const std::string cmd = "secret-tool lookup service '" + service + "' key " + kKey + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The user's own window and the demo of `make run` (VANTEL2_SECRET_SERVICE)
// keep the token under the same key in two entries that never meet.
TEST(SecretStore, TheDemoAndTheUserKeepTheirOwnEntries) {
  SecretStore user("com.vantel2.app");
  SecretStore demo("com.vantel2.app.demo");
  auto stored = user.set(kKey, "user-token");
  VANTEL_REQUIRE(stored ? "" : "a Secret Service (run under tests/e2e/host/with_keyring.sh): " + stored.error_text());

  ASSERT_TRUE(demo.set(kKey, "demo-token"));
  EXPECT_EQ(*user.get(kKey), std::optional<std::string>("user-token"));
  EXPECT_EQ(*demo.get(kKey), std::optional<std::string>("demo-token"));
  EXPECT_EQ(lookup("com.vantel2.app"), "user-token");
  EXPECT_EQ(lookup("com.vantel2.app.demo"), "demo-token");

  // Signing out of the demo leaves the user signed in, and the other way round.
  ASSERT_TRUE(demo.remove(kKey));
  EXPECT_EQ(*user.get(kKey), std::optional<std::string>("user-token"));
  EXPECT_EQ(*demo.get(kKey), std::nullopt);
  ASSERT_TRUE(demo.set(kKey, "demo-again"));
  ASSERT_TRUE(user.remove(kKey));
  EXPECT_EQ(*demo.get(kKey), std::optional<std::string>("demo-again"));
  EXPECT_EQ(*user.get(kKey), std::nullopt);
  ASSERT_TRUE(demo.remove(kKey));
}

}  // namespace
}  // namespace vantel::host
