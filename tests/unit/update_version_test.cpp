/*
 * Checks the order, the refusals and the update decision for version texts. Each ordered pair is
 * compared in both directions, refused texts must come back word for word in the error, and
 * is_newer is tried on newer, equal, older and unreadable versions.
 */
#include <gtest/gtest.h>

#include "support/param_name.hpp"
#include "update/version.hpp"

namespace vantel::update {
namespace {

struct OrderCase {
  const char* name;
  const char* a;
  const char* b;
  int order;  // sign of compare(a, b)
};

class VersionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrder, Compare) {
  auto a = parse_version(GetParam().a);
  auto b = parse_version(GetParam().b);
  ASSERT_TRUE(a && b);
  const int c = compare_versions(*a, *b);
  // Reduces the result to -1, 0 or 1, so compare_versions may return a number of any size.
  EXPECT_EQ((c > 0) - (c < 0), GetParam().order);
  // Swapping the arguments must flip the sign; an equal pair gives 0 both ways.
  const int r = compare_versions(*b, *a);
  EXPECT_EQ((r > 0) - (r < 0), -GetParam().order);
}

// Numbers compare as numbers: 10 beats 9 in the minor part and rc.10 beats rc.2, where a text
// comparison would say the reverse. Build data after + changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionOrder,
    ::testing::Values(OrderCase{"patch", "0.2.2", "0.2.1", 1}, OrderCase{"minor", "0.3.0", "0.2.9", 1},
                      OrderCase{"major", "1.0.0", "0.99.99", 1}, OrderCase{"numeric_not_text", "0.10.0", "0.9.0", 1},
                      OrderCase{"equal", "0.2.1", "0.2.1", 0}, OrderCase{"build_ignored", "0.2.1+abc", "0.2.1", 0},
                      OrderCase{"leading_v", "v0.2.1", "0.2.1", 0},
                      OrderCase{"release_over_prerelease", "1.0.0", "1.0.0-rc.1", 1},
                      OrderCase{"prerelease_numbers", "1.0.0-rc.10", "1.0.0-rc.2", 1},
                      OrderCase{"prerelease_text_over_number", "1.0.0-alpha.beta", "1.0.0-alpha.1", 1},
                      OrderCase{"longer_prerelease", "1.0.0-alpha.1", "1.0.0-alpha", 1},
                      OrderCase{"prerelease_text", "1.0.0-beta", "1.0.0-alpha", 1}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

class VersionInvalid : public ::testing::TestWithParam<const char*> {};

TEST_P(VersionInvalid, Refused) {
  auto v = parse_version(GetParam());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error_text(), std::string("Version invalide : ") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionInvalid,
                         ::testing::Values("", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01",
                                           "1.2.3-a..b", "1.2.3+", " 1.2.3", "-1.2.3"),
                         test::TextName());

TEST(Version, IsNewer) {
  EXPECT_TRUE(*is_newer("0.3.0", "0.2.1"));
  EXPECT_FALSE(*is_newer("0.2.1", "0.2.1"));
  EXPECT_FALSE(*is_newer("0.2.0", "0.2.1"));
  // A text that cannot be parsed is an error, not a quiet false.
  EXPECT_EQ(is_newer("latest", "0.2.1").error_text(), "Version invalide : latest");
}

}  // namespace
}  // namespace vantel::update
