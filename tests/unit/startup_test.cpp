/*
 * Checks how startup settings are built from environment variables, which defaults fill the gaps,
 * and how the run entry point hands the result to a callback. Tests that set variables clear them
 * before asserting, since an ASSERT that returns early would leak them into later tests in the
 * process.
 */
#include "lib/startup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantel::lib {
namespace {

TEST(Startup, SettingsFromTheEnvironment) {
  ::setenv("VANTEL2_API_BASE", "https://api.vantel.test//", 1);
  ::setenv("VANTEL2_UPDATE_PUBKEY", "key", 1);
  ::setenv("VANTEL2_TEST", "1", 1);
  auto c = build_context();
  ::unsetenv("VANTEL2_API_BASE");
  ::unsetenv("VANTEL2_UPDATE_PUBKEY");
  ::unsetenv("VANTEL2_TEST");
  ASSERT_TRUE(c.ok()) << c.error_text();
  // Both trailing slashes are dropped, so the update endpoint below joins with a single one.
  EXPECT_EQ(c->api_base, std::optional<std::string>("https://api.vantel.test"));
  EXPECT_EQ(c->update_endpoint, "https://api.vantel.test/api/updates/manifest.json");
  EXPECT_EQ(c->update_pubkey, "key");
  EXPECT_TRUE(c->test_mode);
  // Neither the id nor the secret service was set here, so both show the same default.
  EXPECT_EQ(c->identifier, "com.vantel2.app");
  EXPECT_EQ(c->window.width, 1280);
  EXPECT_EQ(c->window.height, 800);
  EXPECT_EQ(c->window.title, "Vantel2");
  EXPECT_EQ(c->secret_service, "com.vantel2.app");
}

TEST(Startup, TheDemoKeepsItsOwnSecretServiceEntry) {
  ::setenv("VANTEL2_SECRET_SERVICE", "com.vantel2.app.demo", 1);
  auto c = build_context();
  ::unsetenv("VANTEL2_SECRET_SERVICE");
  ASSERT_TRUE(c.ok()) << c.error_text();
  EXPECT_EQ(c->secret_service, "com.vantel2.app.demo");
}

TEST(Startup, TheDemoHasItsOwnApplicationId) {
  ::setenv("VANTEL2_APP_ID", "com.vantel2.app.demo", 1);
  auto c = build_context();
  ::unsetenv("VANTEL2_APP_ID");
  ASSERT_TRUE(c.ok()) << c.error_text();
  EXPECT_EQ(c->identifier, "com.vantel2.app.demo");
}

TEST(Startup, PolicyKeepsScriptsToTheOrigin) {
  // Compared as a whole string, so any change to the policy must be repeated here.
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' vantel2-file: data: blob: https:; connect-src 'self' https:; "
            "media-src 'self' vantel2-file: blob: https:; font-src 'self' data:");
}

TEST(Startup, RunsTheConfigurationThreadWithItsStack) {
  ::setenv("VANTEL2_TEST", "0", 1);
  std::string version;
  // Starts as true so that the final check fails unless the callback ran and "0" was read as off.
  bool test_mode = true;
  const int status = run([&](const Context& c) {
    version = c.version;
    test_mode = c.test_mode;
    // An arbitrary value, showing that run returns the callback's result as its status.
    return 7;
  });
  ::unsetenv("VANTEL2_TEST");
  EXPECT_EQ(status, 7);
  EXPECT_EQ(version, "0.2.1");
  EXPECT_FALSE(test_mode);
}

}  // namespace
}  // namespace vantel::lib
