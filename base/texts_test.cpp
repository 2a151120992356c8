/*
 * Checks the text helpers mostly through tables of inputs and expected results, each walked by one
 * loop. SCOPED_TRACE names the row in a failure message, so a new case usually needs only a new
 * row. Expected values are written out by hand, except in the case-folding test, which compares
 * two implementations over all byte pairs.
 */
#include "base/texts.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

TEST(Texts, TextToIntReadsTheLeadingNumber) {
  struct Case {
    std::string text;
    int32_t want;
  };
  const Case cases[] = {
      {"  42abc", 42},   {"-7", -7},      {"+15", 15},       {"abc", 0},
      {"", 0},           {"\t\n 9", 9},   {"--3", 0},        {"- 3", 0},
      {"12 34", 12},     {"007", 7},      {"2147483647", 2147483647},
      {"2147483648", -2147483647 - 1},  // wraps: overflow is not detected
      {std::string(255, ' ') + "5", 0},  // only the first 255 characters count
      {std::string(254, ' ') + "5", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextToInt(c.text), c.want);
    // Both overloads must agree on every row, so no text in the table may contain a NUL, where the
    // C form would stop early.
    EXPECT_EQ(TextToInt(c.text.c_str()), c.want);
  }
  EXPECT_EQ(TextToInt(static_cast<const char*>(nullptr)), 0);
}

TEST(Texts, FindBytesStaysInsideTheRange) {
  struct Case {
    const char* text;
    std::size_t range;
    const char* pattern;
    long at;
    long end;
  };
  // The range is given apart from the text, so a row can end the search before the text does. In
  // the row starting with "H", the \r at 1 and at 3 fail on later bytes and the match begins at 4.
  const Case cases[] = {
      {"abcdef", 6, "def", 3, 6},   // ends at the last byte of the range
      {"abcdef", 5, "def", -1, 0},  // would cross the range's end
      {"abcdef", 6, "abc", 0, 3},   {"abcabc", 6, "bc", 1, 3},
      {"abcdef", 6, "xyz", -1, 0},  {"abc", 3, "abcd", -1, 0},
      {"abc", 0, "a", -1, 0},       {"ABC", 3, "b", -1, 0},  // exact case
      {"\r\n\r\nbody", 8, "\r\n\r\n", 0, 4},
      {"H\r\n\r\r\n\r\n", 8, "\r\n\r\n", 4, 8},  // first bytes that lead nowhere
      {"aab", 3, "ab", 1, 3},       {"aaa", 3, "aa", 0, 2},
      {"abc", 3, "c", 2, 3},        {"abcc", 3, "cc", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    const std::size_t plen = std::char_traits<char>::length(c.pattern);
    EXPECT_EQ(FindBytes(c.text, c.range, c.pattern, plen), c.at);
    EXPECT_EQ(FindBytesEnd(c.text, c.range, c.pattern, plen), c.end);
  }
}

TEST(Texts, CompareBytesIsUnsigned) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t n;
    int want;
  };
  // If bytes were compared as signed, 0x80 would be -128 and sort before 0x01. The row with n = 2
  // stops just before the bytes that differ.
  const Case cases[] = {{"abc", "abd", 3, -1}, {"abd", "abc", 3, 1}, {"abc", "abd", 2, 0},
                        {"\x80", "\x01", 1, 1}, {"\x01", "\xff", 1, -1}, {"x", "y", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    EXPECT_EQ(CompareBytes(c.a, c.b, c.n), c.want);
  }
}

TEST(Texts, CopyLimitedAndCutToField) {
  EXPECT_EQ(CopyLimited("hello", 3), "hel");
  EXPECT_EQ(CopyLimited("hello", 10), "hello");
  // The explicit length 5 keeps the NUL and what follows inside the string; built from the bare
  // literal, it would already end at "ab".
  EXPECT_EQ(CopyLimited(std::string("ab\0cd", 5), 10), "ab");  // stops at the terminator
  EXPECT_EQ(CutToField(std::string(250, 'x'), kEntryTextCapacity), std::string(199, 'x'));
  // Capacity 0 is passed on as a limit of 0; subtracting 1 from it would wrap to a huge limit.
  EXPECT_EQ(CutToField("abc", 0), "");
}

TEST(Texts, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_TRUE(EqualsNoCase("HTTP://Example.COM/", "http://example.com/"));
  EXPECT_FALSE(EqualsNoCase("\xe4", "\xc4"));  // not ASCII: not folded
  // These two differ by 32, just as a letter's two cases do, so folding without a range check
  // would make them equal.
  EXPECT_FALSE(EqualsNoCase("[", "{"));
  EXPECT_FALSE(EqualsNoCase("abc", "abcd"));
  // Every pair of bytes folds as AsciiUpper folds them.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string x(1, static_cast<char>(a)), y(1, static_cast<char>(b));
      // Compares the table behind EqualsNoCase with the arithmetic of AsciiUpper. ASSERT stops at
      // the first mismatch instead of reporting up to 65536 of them.
      ASSERT_EQ(EqualsNoCase(x, y), AsciiUpper(x[0]) == AsciiUpper(y[0])) << a << " " << b;
    }
  }
  EXPECT_TRUE(StartsWithNoCase("HTTP://x", "http://"));
  EXPECT_FALSE(StartsWithNoCase("htt", "http://"));
  // Blanks inside the text must stay; only those at the ends go.
  EXPECT_EQ(TrimBlanks(" \t\r\nx y\v\f "), "x y");
}

TEST(Texts, FormatLimitedCutsToTheCapacity) {
  EXPECT_EQ(FormatLimited(100, "%d-%s", 7, "x"), "7-x");
  EXPECT_EQ(FormatLimited(4, "%s", "abcdef"), "abc");
}

TEST(Texts, TextAsUtf8) {
  struct Case {
    const char* what;
    std::string text, want;
  };
  // Some literals are split, as in "a\x81" "b\x9d", because a hex escape takes in every hex digit
  // that follows and would swallow the b. The control-byte row gives its length, 13, to carry the
  // embedded NUL. Rows that are no UTF-8 expect each byte read as Windows-1252: in the cut
  // sequence, E2 becomes C3 A2 and 82 becomes E2 80 9A.
  const Case cases[] = {
      {"ASCII", "News & weather", "News & weather"},
      {"valid UTF-8 stays", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"Latin-1 letters", "Caf\xe9 na\xefve", "Caf\xc3\xa9 na\xc3\xafve"},
      {"Windows-1252's own characters", "\x80 \x93q\x94 \x85 \x9f", "\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d \xe2\x80\xa6 \xc5\xb8"},
      {"undefined in Windows-1252", "a\x81" "b\x9d", "a?b?"},
      {"no-break space and y diaeresis", "\xa0\xff", "\xc2\xa0\xc3\xbf"},
      {"control bytes", std::string("a\tb\nc\x1b[0m\x7f" "d\0e", 13), "a?b?c?[0m?d?e"},
      {"control bytes in UTF-8 text", "\xc3\xa9\r\xc2\x85", "\xc3\xa9??"},
      {"overlong form is no UTF-8", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
      {"surrogate is no UTF-8", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},
      {"cut sequence is no UTF-8", "ok\xe2\x82", "ok\xc3\xa2\xe2\x80\x9a"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TextAsUtf8(c.text), c.want);
  }
}

}  // namespace
}  // namespace orv
