/*
 * Checks how a Range header and a file size become one of three answers: the whole file, one span,
 * or a span that cannot be satisfied. A header that does not parse as a single span is ignored and
 * gives the whole file, while a well-formed span that covers no byte is unsatisfiable.
 */
#include <gtest/gtest.h>

#include "host/range.hpp"

namespace vantel::host {
namespace {

struct RangeCase {
  const char* name;
  const char* header;  // nullptr: no header
  std::uint64_t size;
  RangeKind kind;
  // Both ends are inclusive, and they are compared for partial rows alone.
  std::uint64_t first;
  std::uint64_t last;
};

class RangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeTest, Parses) {
  const auto& c = GetParam();
  auto r = parse_range(c.header ? std::optional<std::string_view>(c.header) : std::nullopt, c.size);
  EXPECT_EQ(r.kind, c.kind);
  if (c.kind == RangeKind::kPartial) {
    EXPECT_EQ(r.range.first, c.first);
    EXPECT_EQ(r.range.last, c.last);
  }
}

constexpr auto kWhole = RangeKind::kWhole;
constexpr auto kPart = RangeKind::kPartial;
constexpr auto kBad = RangeKind::kUnsatisfiable;

// Ends are clamped to the file: with 100 bytes, 90-500 becomes 90-99 and the suffix -500 becomes
// 0-99. A start of 100 or a suffix of 0 covers nothing, and an empty file cannot satisfy even
// bytes=0-. The overflow row has twenty digits, more than 64 bits hold, and counts as unparsable
// rather than as a start past the end.
INSTANTIATE_TEST_SUITE_P(
    Headers, RangeTest,
    ::testing::Values(RangeCase{"none", nullptr, 100, kWhole, 0, 0},
                      RangeCase{"open_from_zero", "bytes=0-", 100, kPart, 0, 99},
                      RangeCase{"open_from_middle", "bytes=40-", 100, kPart, 40, 99},
                      RangeCase{"bounded", "bytes=10-19", 100, kPart, 10, 19},
                      RangeCase{"last_past_end", "bytes=90-500", 100, kPart, 90, 99},
                      RangeCase{"suffix", "bytes=-10", 100, kPart, 90, 99},
                      RangeCase{"suffix_longer_than_file", "bytes=-500", 100, kPart, 0, 99},
                      RangeCase{"spaces", "  bytes= 5 - 6 ", 100, kPart, 5, 6},
                      RangeCase{"single_byte", "bytes=0-0", 1, kPart, 0, 0},
                      RangeCase{"first_at_end", "bytes=100-", 100, kBad, 0, 0},
                      RangeCase{"suffix_zero", "bytes=-0", 100, kBad, 0, 0},
                      RangeCase{"empty_file", "bytes=0-", 0, kBad, 0, 0},
                      RangeCase{"reversed", "bytes=20-10", 100, kWhole, 0, 0},
                      RangeCase{"several", "bytes=0-1,5-6", 100, kWhole, 0, 0},
                      RangeCase{"other_unit", "items=0-1", 100, kWhole, 0, 0},
                      RangeCase{"garbage", "bytes=a-b", 100, kWhole, 0, 0},
                      RangeCase{"no_dash", "bytes=10", 100, kWhole, 0, 0},
                      RangeCase{"negative", "bytes=-1-5", 100, kWhole, 0, 0},
                      RangeCase{"overflow", "bytes=99999999999999999999-", 100, kWhole, 0, 0}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantel::host
