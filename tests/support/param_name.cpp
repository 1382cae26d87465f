/*
 * Builds the name in one pass over the bytes, keeping word characters and replacing the others by
 * words set apart with '_'. For example "a b" becomes "a_space_b".
 */
#include "support/param_name.hpp"

#include <cstdio>

namespace vantel::test {

namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

const char* spelled(char c) {
  switch (c) {
    case ' ': return "space";
    case '.': return "dot";
    case '-': return "dash";
    case '+': return "plus";
    case '#': return "hash";
    default: return nullptr;
  }
}

}  // namespace

std::string param_name(std::string_view text) {
  if (text.empty()) return "empty";
  std::string out;
  auto add_word = [&out](const std::string& w) {
    // No second '_' when the text already ends in one: "a_." gives "a_dot".
    if (!out.empty() && out.back() != '_') out += '_';
    out += w;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (word_char(c)) {
      // A word after a spelled byte is joined with '_'.
      if (!out.empty() && i > 0 && !word_char(text[i - 1]) && out.back() != '_') out += '_';
      out += c;
    } else if (c == '-' && i > 0 && i + 1 < text.size() && word_char(text[i - 1]) && word_char(text[i + 1])) {
      // Only a single dash inside a word gets here; at an end or beside another symbol it is
      // spelled "dash".
      out += '_';
    } else if (const char* w = spelled(c)) {
      add_word(w);
    } else {
      char hex[4];
      // The cast keeps a negative char to two digits, which with 'x' and the final zero fill the
      // four bytes.
      std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned char>(c));
      add_word(hex);
    }
  }
  return out;
}

}  // namespace vantel::test
