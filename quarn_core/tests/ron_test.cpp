/*
 * Tests the RON reader and writer. parse_ron gives a RonDocument, or an error whose text starts
 * with line:column. RonIn wraps a value together with the document's extensions; its typed reads
 * throw RonError on a wrong shape or range. ron_decode runs such a reader over text and returns a
 * RonResult. write_ron and ron_string_literal produce text again, and the scale mode's read and
 * write forms are checked to match.
 */
#include "quarn/ron.h"

#include <gtest/gtest.h>

#include <string>

#include "quarn/scale_mode_ron.h"

namespace quarn {
namespace {

struct ParseCase {
  std::string text;
  bool ok;
};

class RonParseTable : public ::testing::TestWithParam<ParseCase> {};

// On a mismatch the message shows the parser's error text, if there is one.
TEST_P(RonParseTable, AcceptsOrRejects) {
  const ParseCase& c = GetParam();
  const RonResult<RonDocument> doc = parse_ron(c.text);
  EXPECT_EQ(static_cast<bool>(doc), c.ok) << c.text << " -> " << (doc ? "" : doc.error.text());
}

// Accepted: trailing commas, maps, chars, hex, binary and octal numbers, underscores, a leading
// dot, '+', inf, NaN, nested options, raw strings, nested block comments, enable attributes, raw
// identifiers and escapes. Also rejected: an unknown extension or attribute, a bare Some, an empty
// or two-character char, a double comma and invalid UTF-8 bytes. \x41 is accepted but \x80 is not.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RonParseTable,
    ::testing::Values(
        ParseCase{"()", true}, ParseCase{"(a: 1,)", true}, ParseCase{"Name(a: [1, 2,], b: {\"k\": 'c'})", true},
        ParseCase{"(1, -2.5e3, 0x1F, 0b101, 0o17, 1_000, .5, +3, inf, -inf, NaN)", true},
        ParseCase{"(a: Some(Some(None)), b: r#\"raw \"text\"\"#, c: Unit, d: Fixed(3))", true},
        ParseCase{"// line\n/* block /* nested */ */ (a: 1) // after\n", true},
        ParseCase{"#![enable(implicit_some)]\n#![enable(unwrap_newtypes, unwrap_variant_newtypes)] ()", true},
        ParseCase{"(r#type: 1)", true}, ParseCase{"\"\\u{1F600}\\x41\\n\\0\"", true},
        // Rejections: duplicate field, trailing text, empty text, unclosed things, bad escapes, bad numbers.
        ParseCase{"(a: 1, a: 2)", false}, ParseCase{"(a: 1) x", false}, ParseCase{"", false},
        ParseCase{"   // only a comment", false}, ParseCase{"(a: 1", false}, ParseCase{"/* open (a: 1)", false},
        ParseCase{"\"open", false}, ParseCase{"\"\\q\"", false}, ParseCase{"\"\\x80\"", false},
        ParseCase{"\"\\u{D800}\"", false}, ParseCase{"12abc", false}, ParseCase{"1.2.3", false},
        ParseCase{"-", false}, ParseCase{"(a: 1 b: 2)", false}, ParseCase{"#![enable(magic)] ()", false},
        ParseCase{"#![other(x)] ()", false}, ParseCase{"Some", false}, ParseCase{"''", false},
        ParseCase{"'ab'", false}, ParseCase{"[1, 2", false}, ParseCase{"(a: 1,,)", false},
        ParseCase{std::string("\"\xC3\x28\""), false}));

// 128 levels parse. At 129 the error points at column 129, the bracket that goes past the limit.
TEST(Ron, NestingLimitIs128Levels) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_ron(nested(128)));
  const RonResult<RonDocument> deep = parse_ron(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error.position.column, 129u);
  // Deep input far past the limit fails without exhausting the stack.
  EXPECT_FALSE(parse_ron(std::string(100000, '(')));
}

TEST(Ron, ErrorTextsCarryLineAndColumn) {
  const RonResult<RonDocument> doc = parse_ron("(\n  a: 1,\n  a: 2,\n)");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error.text(), "3:3: duplicate field `a`");
  const RonResult<RonDocument> trailing = parse_ron("()\n  )");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error.text(), "2:3: unexpected text after the value");
}

// An integer is accepted where a float is read, but not the other way round, and hex is
// integer-only. Ranges are checked: 256 fails as_u8, -1 fails as_u32, and 2^64 exceeds
// as_unsigned(UINT64_MAX), while INT32_MIN fits as_i32. A number is never a string.
TEST(Ron, NumbersDecodeExactlyAndRejectWrongShapes) {
  const auto doc = parse_ron("(0.85, 1, 255, 256, -1, 18446744073709551616, -2147483648, 1.5, 0xFF)");
  ASSERT_TRUE(doc);
  const RonIn root(doc.value->root, doc.value->extensions);
  const auto items = root.as_tuple(9);
  EXPECT_EQ(items[0].as_f32(), 0.85f);
  EXPECT_EQ(items[1].as_f32(), 1.0f);  // an integer literal is a valid float
  EXPECT_EQ(items[2].as_u8(), 255);
  EXPECT_THROW(items[3].as_u8(), RonError);
  EXPECT_THROW(items[4].as_u32(), RonError);
  EXPECT_THROW(items[5].as_unsigned(UINT64_MAX), RonError);
  EXPECT_EQ(items[6].as_i32(), INT32_MIN);
  EXPECT_THROW(items[7].as_u32(), RonError);  // a float is not an integer
  EXPECT_EQ(items[8].as_u8(), 255);
  EXPECT_THROW(items[8].as_f32(), RonError);  // hexadecimal is integers only
  EXPECT_THROW(items[0].as_string(), RonError);
}

// as_option gives a value for Some(x) and nothing for None. A bare 4 is read only when
// implicit_some is enabled.
TEST(Ron, OptionsNeedSomeUnlessImplicitSomeIsEnabled) {
  auto read = [](const std::string& text) {
    return ron_decode<std::optional<uint32_t>>(text, [](const RonIn& in) -> std::optional<uint32_t> {
      const auto some = in.as_option();
      return some ? std::optional<uint32_t>(some->as_u32()) : std::nullopt;
    });
  };
  EXPECT_EQ(*read("Some(4)").value, 4u);
  EXPECT_EQ(*read("None").value, std::nullopt);
  EXPECT_FALSE(read("4"));
  EXPECT_EQ(*read("#![enable(implicit_some)] 4").value, 4u);
}

// for_each_field visits the top-level fields in file order and does not descend into nested
// values, so the result is "b;a;". The struct name must be Rec or absent; a tuple or a bare name
// is rejected.
TEST(Ron, StructsCheckTheirNameAndSkipNothingSilently) {
  auto names = [](const std::string& text) {
    return ron_decode<std::string>(text, [](const RonIn& in) {
      std::string seen;
      in.for_each_field("Rec", [&](std::string_view name, const RonIn&) { seen += std::string(name) + ";"; });
      return seen;
    });
  };
  EXPECT_EQ(*names("Rec(b: 1, a: (x: [1]))").value, "b;a;");
  EXPECT_EQ(*names("()").value, "");
  EXPECT_FALSE(names("Other(a: 1)"));
  EXPECT_FALSE(names("(1, 2)"));
  EXPECT_FALSE(names("Rec"));
}

// Fixed takes exactly one integer from 0 to 255, and unit variants take no argument. A quoted
// string is not a variant.
TEST(Ron, ScaleModeTextForms) {
  struct Case {
    const char* text;
    std::optional<ScaleMode> mode;
  };
  const Case cases[] = {
      {"PixelPerfect", ScaleMode::pixel_perfect()}, {"AspectFit", ScaleMode::aspect_fit()},
      {"Stretch", ScaleMode::stretch()},            {"Fixed(3)", ScaleMode::fixed(3)},
      {"Fixed(0)", ScaleMode::fixed(0)},            {"Fixed(255)", ScaleMode::fixed(255)},
      {"Fixed(256)", std::nullopt},                 {"Fixed", std::nullopt},
      {"Fixed()", std::nullopt},                    {"Fixed(1, 2)", std::nullopt},
      {"Stretch(2)", std::nullopt},                 {"Zoom", std::nullopt},
      {"\"Stretch\"", std::nullopt},                {"Fixed(-1)", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = ron_decode<ScaleMode>(c.text, read_scale_mode);
    EXPECT_EQ(got.value, c.mode) << c.text;
    if (c.mode) {
      // Each accepted text is exactly what scale_mode_ron writes, so the two forms round-trip.
      EXPECT_EQ(scale_mode_ron(*c.mode), c.text);
    }
  }
}

// The written text may differ from the input, but parsing it and writing it again gives the same
// text. Quotes, backslashes and newlines are escaped in the literal, and control bytes become \x
// escapes.
TEST(Ron, WriterOutputReadsBackToTheSameText) {
  const std::string texts[] = {
      "Rec(a: [1, -2.5e3, 0x1F], b: {\"k\": 'x'}, c: Some(None), d: (), e: Fixed(3), f: r#true(1))",
      "(\"tab\\t quote\\\" back\\\\ nul\\0 bell\\x07 \\u{E9}\", '\\'', true)",
  };
  for (const std::string& text : texts) {
    const auto first = parse_ron(text);
    ASSERT_TRUE(first) << first.error.text();
    const std::string written = write_ron(first.value->root);
    const auto second = parse_ron(written);
    ASSERT_TRUE(second) << written << ": " << second.error.text();
    EXPECT_EQ(write_ron(second.value->root), written);
  }
  EXPECT_EQ(ron_string_literal("a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\x01\"");
}

}  // namespace
}  // namespace quarn
