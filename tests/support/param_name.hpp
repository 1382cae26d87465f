// Readable names for the cases of a parametrised suite, so that ctest and
// --gtest_filter see `Table/Suite.Test/<name>` (the same in every build).
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vantel::test {

// A test name spelled from a text: letters, digits and '_' stay, a '-'
// between two of them reads '_', every other byte is a word ("space",
// "dot", "dash", "plus", "hash", else "x" and its hexadecimal value), joined
// with '_'; "" reads "empty". Two different texts give two different names.
std::string param_name(std::string_view text);

// The generator for cases whose text is the parameter itself (`const char*`)
// or its member `text`.
struct TextName {
  std::string operator()(const ::testing::TestParamInfo<const char*>& info) const { return param_name(info.param); }
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return param_name(info.param.text);
  }
};

}  // namespace vantel::test
