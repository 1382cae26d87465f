// The main of our GoogleTest binaries. With VANTEL2_TEST_REPORTS=DIR each
// run writes its JSON report to DIR/<binary>-<pid>.json (ctest runs many
// processes of one binary at once, one case each, so the name carries the
// process), and every skip records its reason as the case's property
// "skip_reason", which GoogleTest's JSON report does not carry by itself.
// scripts/test.sh reads these reports for its summary.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace vantel::test {
namespace {

class SkipReasons : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(const ::testing::TestPartResult& part) override {
    if (part.skipped()) ::testing::Test::RecordProperty("skip_reason", part.message());
  }
};

std::string base_name(const char* argv0) {
  std::string s = argv0 ? argv0 : "test";
  const auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace
}  // namespace vantel::test

int main(int argc, char** argv) {
  const char* reports = std::getenv("VANTEL2_TEST_REPORTS");
  const char* asked = std::getenv("GTEST_OUTPUT");
  if (reports != nullptr && *reports != '\0' && (asked == nullptr || *asked == '\0')) {
    GTEST_FLAG_SET(output, std::string("json:") + reports + "/" + vantel::test::base_name(argv[0]) + "-" +
                               std::to_string(::getpid()) + ".json");
  }
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new vantel::test::SkipReasons);
  return RUN_ALL_TESTS();
}
