/*
 * Tests the JSON writer from both ends. One test feeds JsonQuote a table of plain, control and
 * ill-formed byte strings, the other builds a nested document through the writer calls and
 * compares the whole text.
 */
#include "cli/json_out.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(JsonQuote, EscapesAndRepairsText) {
  // The input is a string_view so that a row can hold a NUL byte by giving its length.
  struct Case {
    std::string_view in;
    const char* want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string_view("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"\xc2\x9b[31m", R"("\u009b[31m")"},            // C1 control: a terminal's escape
      {"\xc2\xa0\xc3\xa9", "\"\xc2\xa0\xc3\xa9\""},      // well-formed UTF-8 stays as it is
      {"\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"a\xffz", R"("a\ufffdz")"},                      // a byte that never starts a sequence
      {"\xe2\x82", R"("\ufffd")"},                      // cut short: one replacement
      {"\xe2\x82z", R"("\ufffdz")"},
      {"\x80\x80", R"("\ufffd\ufffd")"},                // stray continuation bytes
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                // overlong "/"
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},      // a surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      {"\xf0\x9f\x98", R"("\ufffd")"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message by its expected text, which is printable even where the
    // input is not.
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JsonQuote(c.in), c.want);
  }
}

// Covers a value after a name, an empty array, and items after a closed object, which need the
// outer level's flag to be intact.
TEST(JsonOut, NestsWithCommasInTheRightPlaces) {
  JsonOut out;
  JsonBeginObject(out);
  JsonMember(out, "name", "x");
  JsonMember(out, "count", int64_t{-3});
  JsonMember(out, "on", true);
  JsonName(out, "none");
  JsonNull(out);
  JsonName(out, "empty");
  JsonBeginArray(out);
  JsonEndArray(out);
  JsonName(out, "items");
  JsonBeginArray(out);
  JsonInt(out, 1);
  JsonBeginObject(out);
  JsonEndObject(out);
  JsonBeginObject(out);
  JsonMember(out, "off", false);
  JsonEndObject(out);
  JsonString(out, "z");
  JsonEndArray(out);
  JsonEndObject(out);
  EXPECT_EQ(out.text, R"({"name":"x","count":-3,"on":true,"none":null,"empty":[],"items":[1,{},{"off":false},"z"]})");
  // Each begin was matched by an end, the state JsonPrint asserts.
  EXPECT_TRUE(out.empty_levels.empty());
}

}  // namespace
}  // namespace orv
