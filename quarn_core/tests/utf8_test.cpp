#include "quarn/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn {
namespace {

const std::string kBad = "\xEF\xBF\xBD";

// Every reader of outside text goes through these: the strict rules decide validity, the lossy copy
// replaces each longest invalid prefix with one U+FFFD, and the code points drop what is invalid.
TEST(Utf8, StrictValidityLossyCopyAndCodePoints) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
    std::vector<char32_t> code_points;
  };
  const Case cases[] = {
      {"", true, "", {}},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'a', 0xE9, 0x20AC, 0x1F600}},
      {std::string("a\0b", 3), true, std::string("a\0b", 3), {'a', 0, 'b'}},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", {0x10FFFF}},
      // Overlong forms, surrogates and code points past U+10FFFF.
      {"\xC0\xAF", false, kBad + kBad, {}},
      {"\xE0\x80\xAF", false, kBad + kBad + kBad, {}},
      {"\xED\xA0\x80", false, kBad + kBad + kBad, {}},
      {"\xF0\x8F\xBF\xBF", false, kBad + kBad + kBad + kBad, {}},
      {"\xF4\x90\x80\x80", false, kBad + kBad + kBad + kBad, {}},
      {"\xF5\x80", false, kBad + kBad, {}},
      // Stray continuation bytes, a sequence cut short by a new lead, and one cut short by the end.
      {"\x80x", false, kBad + "x", {'x'}},
      {"\xE2\x82x", false, kBad + "x", {'x'}},
      {"x\xF0\x9F\x98", false, "x" + kBad, {'x'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(utf8_lossy(c.text), c.lossy);
    EXPECT_EQ(utf8_code_points(c.text), c.code_points);
  }
}

// A reader of text that arrives in pieces waits only for a valid start the text ends inside of.
TEST(Utf8, CutShortOnlyForAValidStartAtTheEnd) {
  const std::string waiting[] = {"\xE2", "\xE2\x82", "\xF0\x9F\x98"};
  for (const std::string& s : waiting) EXPECT_TRUE(utf8_step(s, 0).cut_short(s, 0)) << testing::PrintToString(s);
  const std::string broken[] = {"\xE2x", "\xE0\x80", "\xC0", "\x80", "\xF5"};
  for (const std::string& s : broken) EXPECT_FALSE(utf8_step(s, 0).cut_short(s, 0)) << testing::PrintToString(s);
}

}  // namespace
}  // namespace quarn
