/*
 * Checks the byte classes, both encoders, the size count and the address scan against tables of
 * literal expectations. The class test covers all 256 byte values; the others walk short case
 * lists, with a trace that names the failing input.
 */
#include "url/url_encode.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

TEST(UrlEncode, ClassifiesEveryByte) {
  // The classes are spelled out again here, so that a change to the sets in the code under test
  // shows up as a mismatch.
  const std::string safe = "$-_.+!*'(),";
  const std::string reserved = ";/?:@=&";
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto c = static_cast<unsigned char>(b);
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    const bool is_safe = b != 0 && safe.find(static_cast<char>(b)) != std::string::npos;
    const bool is_reserved = b != 0 && reserved.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(UrlIsSafe(c), is_safe ? 1 : 0);
    EXPECT_EQ(UrlIsReserved(c), is_reserved ? 1 : 0);
    EXPECT_EQ(UrlIsAddressChar(c), alnum || is_safe || is_reserved || b == '%' ? 1 : 0);
    EXPECT_EQ(UrlIsAddressEnd(c), alnum || is_reserved || b == '%' ? 1 : 0);
  }
}

TEST(UrlEncode, EncodesTexts) {
  struct Case {
    // The last two columns differ where the text already holds an escape: "a%20b" becomes
    // "a%2520b" as plain text but stays as it is in a target.
    std::string text, plain, target;
  };
  const Case cases[] = {
      {"/a b/c.htm?x=1&y=2", "/a%20b/c.htm?x=1&y=2", "/a%20b/c.htm?x=1&y=2"},
      {"~user/", "%7Euser/", "%7Euser/"},
      {"http://h:81/x", "http://h:81/x", "http://h:81/x"},
      {"a%20b", "a%2520b", "a%20b"},
      {"a%2fb%C3%a9", "a%252fb%25C3%25a9", "a%2fb%C3%a9"},
      {"100%", "100%25", "100%25"},
      {"%4", "%254", "%254"},
      {"%g1", "%25g1", "%25g1"},
      {"%%41", "%25%2541", "%25%41"},
      {"#x\"<>", "%23x%22%3C%3E", "%23x%22%3C%3E"},
      {"\x01\x7f\x80\xff", "%01%7F%80%FF", "%01%7F%80%FF"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UrlEncode(c.text), c.plain);
    EXPECT_EQ(UrlEncodeTarget(c.text), c.target);
    // The size is that of the plain encoding plus one for the terminator; a target can be shorter.
    EXPECT_EQ(UrlEncodedSize(c.text), c.plain.size() + 1);
  }
  EXPECT_EQ(UrlEncodedSize(" "), 4u);
}

TEST(UrlEncode, ScansAddressesOutOfText) {
  struct Case {
    std::string text;
    // With capacity 500, 499 letters and "..x" are scanned up to the first dot, which is then
    // dropped, leaving 499.
    std::size_t capacity;
    std::string want;
  };
  const Case cases[] = {
      {"http://h/a.htm. and more", 2000, "http://h/a.htm"},
      {"http://h/(x)", 2000, "http://h/(x"},
      {"http://h/dir/ rest", 2000, "http://h/dir/"},
      {"http://h/~u/a#frag", 2000, "http://h/~u/a"},
      {"www.h/a~", 2000, "www.h/a"},
      {"http://h/a,b.", 2000, "http://h/a,b"},
      {"...", 2000, ""},
      {"", 2000, ""},
      {"<http://h/>", 2000, ""},
      {std::string(600, 'a'), 500, std::string(500, 'a')},
      {std::string(499, 'a') + "..x", 500, std::string(499, 'a')},
      {"http://h/abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(UrlScanAddress(c.text, c.capacity), c.want);
  }
}

}  // namespace
}  // namespace orv
