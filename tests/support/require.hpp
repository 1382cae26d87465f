// What a test needs from the machine (a server, a tool, a built file): when
// it is missing the test fails and names it, so that a green run never hides
// a missing server. A developer on a partial machine may ask for skips
// instead (VANTEL2_ALLOW_SKIP=1); each skip then carries the same reason and
// `make test` lists it.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace vantel::test {

// True when VANTEL2_ALLOW_SKIP=1.
bool skips_allowed();

}  // namespace vantel::test

// VANTEL_REQUIRE(missing): `missing` is "" when the need is met, else the
// reason ("moto_server is not on PATH"). Ends the test (or the helper it is
// written in) like ASSERT_*.
#define VANTEL_REQUIRE(missing)                                                           \
  do {                                                                                    \
    const std::string vantel_missing_ = (missing);                                        \
    if (!vantel_missing_.empty()) {                                                       \
      if (::vantel::test::skips_allowed()) GTEST_SKIP() << vantel_missing_;               \
      FAIL() << "missing: " << vantel_missing_ << " (VANTEL2_ALLOW_SKIP=1 skips instead)"; \
    }                                                                                     \
  } while (false)
