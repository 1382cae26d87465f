/*
 * Checks which service names may be called, and the text of the script that hands the page its
 * settings. The names are tried with the test services switched off and on. The script is checked
 * by searching for the exact literals it must contain.
 */
#include <gtest/gtest.h>

#include "host/bridge_script.hpp"
#include "host/services.hpp"

namespace vantel::host {
namespace {

struct ServiceCase {
  const char* name;
  const char* service;
  // The two columns are the answers of service_allowed for false and true as its second argument;
  // they differ just for __test.emit.
  bool allowed;
  bool allowed_in_tests;
};

class ServiceTest : public ::testing::TestWithParam<ServiceCase> {};

TEST_P(ServiceTest, AllowList) {
  EXPECT_EQ(service_allowed(GetParam().service, false), GetParam().allowed);
  EXPECT_EQ(service_allowed(GetParam().service, true), GetParam().allowed_in_tests);
}

// Names match whole and exactly: another case, a trailing space or a bare prefix such as secret is
// refused. Being related to an allowed name does not help either, as process.restart passes and
// process.exit does not.
INSTANTIATE_TEST_SUITE_P(Names, ServiceTest,
                         ::testing::Values(ServiceCase{"secret_get", "secret.get", true, true},
                                           ServiceCase{"store_save", "store.save", true, true},
                                           ServiceCase{"dialog_open", "dialog.open", true, true},
                                           ServiceCase{"deeplink_current", "deeplink.current", true, true},
                                           ServiceCase{"process_restart", "process.restart", true, true},
                                           ServiceCase{"updater_check", "updater.check", true, true},
                                           ServiceCase{"updater_install", "updater.download_and_install", true, true},
                                           ServiceCase{"test_emit", "__test.emit", false, true},
                                           ServiceCase{"fs_read", "fs.readTextFile", false, false},
                                           ServiceCase{"process_exit", "process.exit", false, false},
                                           ServiceCase{"shell_execute", "shell.execute", false, false},
                                           ServiceCase{"case_differs", "Secret.get", false, false},
                                           ServiceCase{"trailing_space", "secret.get ", false, false},
                                           ServiceCase{"prefix", "secret", false, false},
                                           ServiceCase{"empty", "", false, false}),
                         [](const ::testing::TestParamInfo<ServiceCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Services, RefusalText) {
  EXPECT_EQ(service_not_allowed("fs.readTextFile"), "Service fs.readTextFile not allowed");
}

// Pins the sizes of both lists, so adding or removing a service fails here until the number is
// changed on purpose.
TEST(Services, TheCapabilityListsThePageServices) {
  EXPECT_EQ(allowed_services().size(), 17u);
  EXPECT_EQ(test_services().size(), 1u);
}

// Values are written as quoted script literals, so a double quote inside the address comes out
// with a backslash before it. An absent address or media base becomes a bare null, not the string
// "null".
TEST(BridgeScript, CarriesBaseAddressAndVersionAsLiterals) {
  const std::string s = bridge_script(std::string("https://api.example/\"x</script>"), "0.2.1");
  EXPECT_NE(s.find("apiBase: \"https://api.example/\\\"x</script>\""), std::string::npos);
  EXPECT_NE(s.find("version: \"0.2.1\""), std::string::npos);
  EXPECT_NE(bridge_script(std::nullopt, "0.2.1").find("apiBase: null"), std::string::npos);
  EXPECT_NE(bridge_script(std::nullopt, "0.2.1").find("const mediaBase = null;"), std::string::npos);
  // The third argument is optional; without it, as in the line above, mediaBase is null.
  EXPECT_NE(bridge_script(std::nullopt, "0.2.1", std::string("http://127.0.0.1:5/t/"))
                .find("const mediaBase = \"http://127.0.0.1:5/t/\";"),
            std::string::npos);
}

}  // namespace
}  // namespace vantel::host
