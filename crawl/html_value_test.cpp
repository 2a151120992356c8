/*
 * Checks decoding and escaping in html_value with tables of cases, each run under a trace naming
 * its input. The decoding test also checks offsets back into the raw value, and the escaping test
 * decodes each result again to show that the two are inverse for these inputs.
 */
#include "crawl/html_value.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

TEST(DecodeCharRefs, DecodesAsBrowsersReadAttributeValues) {
  struct Case {
    const char* raw;
    const char* text;
  };
  const Case cases[] = {
      {"plain.htm", "plain.htm"},
      {"git-fsmonitor&#45;&#45;daemon.html", "git-fsmonitor--daemon.html"},
      {"a&#x2d;b&#X2D;c", "a-b-c"},
      {"a&#45b", "a-b"},                       // ";" is optional after digits
      {"a&amp;b&lt;&gt;&quot;&apos;", "a&b<>\"'"},
      {"x&nbsp;y", "x\xC2\xA0y"},
      {"q?a=1&amp=2", "q?a=1&amp=2"},          // "=" after an old name: no reference
      {"q?a=1&ampx", "q?a=1&ampx"},
      {"q?a=1&amp b", "q?a=1& b"},             // old names without ";"
      {"a&copy=1", "a&copy=1"},                // other names need ";"
      {"a&unknown;b", "a&unknown;b"},
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#;&#x;&", "&#;&#x;&"},
      {"&#233;", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    const DecodedValue value = DecodeCharRefs(c.raw);
    EXPECT_EQ(value.Text(), c.text);
    // The end of the text must map to the end of the raw value, whether or not anything was
    // decoded.
    EXPECT_EQ(RawOffset(value, value.Text().size()), std::string_view(c.raw).size());
  }
  // Each decoded byte knows where its reference began.
  const DecodedValue value = DecodeCharRefs("ab&#35;cd");
  EXPECT_EQ(value.Text(), "ab#cd");
  EXPECT_EQ(RawOffset(value, 2), 2u);
  // "&#35;" fills raw bytes 2 to 6, so the "c" after it begins at 7.
  EXPECT_EQ(RawOffset(value, 3), 7u);
}

TEST(HtmlEscapeValue, EscapesWhatWouldEndOrChangeTheValue) {
  struct Case {
    const char* text;
    char quote;
    const char* want;
  };
  const Case cases[] = {
      {"page.htm", '"', "page.htm"},
      {"a&b<c>d", '"', "a&amp;b&lt;c&gt;d"},
      {"say \"it's\"", '"', "say &quot;it's&quot;"},
      {"say \"it's\"", '\'', "say \"it&#39;s\""},
      {"a b\"c'", 0, "a&#32;b&quot;c&#39;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HtmlEscapeValue(c.text, c.quote), c.want);
    // The escaped string is a temporary that the decoded value points into, so decoding and
    // comparing must stay in one expression.
    EXPECT_EQ(DecodeCharRefs(HtmlEscapeValue(c.text, c.quote)).Text(), c.text);
  }
}

}  // namespace
}  // namespace orv
