#include "crawl/verify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/web_server.h"

namespace orv {
namespace {

std::vector<std::string> Missing(const CopyCheck& check) {
  std::vector<std::string> out;
  for (const MissingReference& m : check.missing_references) out.push_back(m.page + ": " + m.reference);
  return out;
}

TEST(VerifyCopy, CountsEachReferenceOfSmallCopies) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name in the copy, bytes ("" for a directory)
    int64_t local, online, missing;
    std::vector<std::string> missing_list;
  };
  const std::vector<Case> cases = {
      {"a local link to a file of the copy", {{"a.htm", "<a href=\"b.htm#top\">b</a>"}, {"b.htm", "x"}}, 1, 0, 0, {}},
      {"a link to a file that is not there", {{"a.htm", "<A HREF='gone.htm?q=1'>"}}, 0, 0, 1, {"a.htm: gone.htm?q=1"}},
      {"absolute addresses open online",
       {{"a.htm", "<a href=\"http://h/x\"><img src=\"HTTPS://h/y.png\"><a href=\"//h/z\">"}},
       0, 2, 1, {"a.htm: //h/z"}},
      {"links that are no addresses are not counted",
       {{"a.htm",
         "<a href=\"mailto:x@y\"><a href=\"javascript:go()\"><img src=\"data:image/png;base64,AA\">"
         "<a href=\"#frag\"><a href=\"  \"><a name=x>"}},
       0, 0, 0, {}},
      {"a srcset's candidates, references decoded",
       {{"a.htm", "<img src=a&#46;png srcset=\"a.png 1x, b%20c.png 2x,gone.png 3x\">"}, {"a.png", "p"},
        {"b c.png", "p"}},
       3, 0, 1, {"a.htm: gone.png"}},
      {"a style attribute and a STYLE element",
       {{"a.htm", "<p style=\"background: url('bg.png')\"><style>p{x:url(no.png)}</style><a href=bg.png>"},
        {"bg.png", "p"}},
       2, 0, 1, {"a.htm: no.png"}},
      {"a stylesheet's @import of a missing file",
       {{"s.css", "@import \"gone.css\";\n/* url(c.png) */ a{b:url(\"c\\2e png\")}"}, {"c.png", "p"}},
       1, 0, 1, {"s.css: gone.css"}},
      {"a refresh's link", {{"a.htm", "<meta http-equiv=Refresh content=\"0; url='b.htm'\">"}, {"b.htm", "x"}}, 1, 0, 0, {}},
      {"a reference that leaves the copy",
       {{"a.htm", "<a href=\"../outside.htm\"><a href=\"sub/../../outside.htm\"><a href=\"/etc/passwd\">"}},
       0, 0, 3, {"a.htm: ../outside.htm", "a.htm: sub/../../outside.htm", "a.htm: /etc/passwd"}},
      {"a directory of the copy and a file inside it",
       {{"sub", ""}, {"sub/i.png", "p"}, {"a.htm", "<img src=sub/./i.png><a href=sub/><a href=sub>"}},
       1, 0, 2, {"a.htm: sub/", "a.htm: sub"}},
      {"a relative BASE and an absolute one",
       {{"sub", ""}, {"sub/i.png", "p"},
        {"a.htm", "<base href=\"sub/\"><img src=i.png>"},
        {"b.htm", "<base href=\"https://h/d/\"><img src=i.png>"}},
       1, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    for (const auto& [name, bytes] : c.files) {
      const std::string path = dir.path + "/" + name;
      if (bytes.empty()) {
        std::filesystem::create_directory(path);
      } else {
        ASSERT_TRUE(test::WriteFile(path, bytes));
      }
    }
    const CopyCheck check = VerifyCopy(dir.path);
    EXPECT_TRUE(check.read);
    EXPECT_EQ(check.local, c.local);
    EXPECT_EQ(check.online, c.online);
    EXPECT_EQ(check.missing, c.missing);
    EXPECT_EQ(check.references, c.local + c.online + c.missing);
    EXPECT_EQ(Missing(check), c.missing_list);
  }
}

// A link planted under a page's name is neither read as a page nor opened
// as the target of a reference; nor is a linked directory entered.
TEST(VerifyCopy, LinksInsideTheCopyAreNotFollowed) {
  test::TempDir outside;
  ASSERT_TRUE(test::WriteFile(outside.path + "/evil.htm", "<a href=\"gone.htm\">"));
  ASSERT_TRUE(test::WriteFile(outside.path + "/i.png", "p"));
  test::TempDir dir;
  ASSERT_EQ(::symlink((outside.path + "/evil.htm").c_str(), (dir.path + "/planted.htm").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path.c_str(), (dir.path + "/sub").c_str()), 0);
  ASSERT_TRUE(test::WriteFile(dir.path + "/a.htm", "<a href=planted.htm><img src=sub/i.png>"));
  const CopyCheck check = VerifyCopy(dir.path);
  EXPECT_EQ(check.pages, 1);
  EXPECT_EQ(check.local, 0);
  EXPECT_EQ(Missing(check), (std::vector<std::string>{"a.htm: planted.htm", "a.htm: sub/i.png"}));
}

// A page far larger than the read buffer, with a long tag and a STYLE
// element cut by the buffer's edges, is read whole in pieces.
TEST(VerifyCopy, ReadsLargePagesInPieces) {
  test::TempDir dir;
  std::string page;
  for (int k = 0; k < 3000; ++k) page += "<p>filler text " + std::to_string(k) + "</p><a href=b.htm>\n";
  page += "<img alt=\"" + std::string(9000, 'x') + "\" src=gone.png>";
  page += "<style>" + std::string(70000, ' ') + "a{b:url(b.htm)}</style  ><a href=b.htm>";
  ASSERT_TRUE(test::WriteFile(dir.path + "/a.htm", page));
  ASSERT_TRUE(test::WriteFile(dir.path + "/b.htm", "x"));
  const CopyCheck check = VerifyCopy(dir.path);
  EXPECT_EQ(check.local, 3002);
  // The over-long tag's later piece is read as a tag of its own, as the
  // rewriter reads it: it is no IMG, so its src is no reference.
  EXPECT_EQ(check.missing, 0);
  EXPECT_EQ(check.stylesheets, 0);
  EXPECT_FALSE(VerifyCopy(dir.path + "/none").read);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A copy large enough to be checked in parts side by side gives what one
// pass in name order gives: the counts, and the missing references in the
// order of the pages' names.
TEST(VerifyCopy, ALargeCopyCheckedInPartsKeepsTheOrderOfOnePass) {
  test::TempDir dir;
  constexpr int kPages = 700;
  std::vector<std::string> expected_missing;
  for (int k = 0; k < kPages; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "p%04d.htm", k);
    std::string page = "<a href=p0000.htm><img src=i.png>";
    if (k % 7 == 0) {
      page += "<a href=gone" + std::to_string(k) + ".htm>";
      expected_missing.push_back(std::string(name) + ": gone" + std::to_string(k) + ".htm");
    }
    ASSERT_TRUE(test::WriteFile(dir.path + "/" + name, page));
  }
  ASSERT_TRUE(test::WriteFile(dir.path + "/i.png", "p"));
  ASSERT_TRUE(test::WriteFile(dir.path + "/s.css", "a{b:url(i.png)}"));
  // A directory under a page's name is not read as a page.
  std::filesystem::create_directory(dir.path + "/p0350x.htm");
  const CopyCheck check = VerifyCopy(dir.path);
  EXPECT_EQ(check.pages, kPages);
  EXPECT_EQ(check.stylesheets, 1);
  EXPECT_EQ(check.local, 2 * kPages + 1);
  EXPECT_EQ(check.missing, static_cast<int64_t>(expected_missing.size()));
  EXPECT_EQ(Missing(check), expected_missing);
  EXPECT_TRUE(check.unreadable.empty());
}

}  // namespace
}  // namespace orv
