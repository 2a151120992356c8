/*
 * Checks the naming of local files against exact expected names. Fresh addresses are named against
 * an empty map, then against maps the tests fill themselves, against a real temporary directory,
 * and at the 255-byte limit. Naming a file does not reserve the name: a test that needs it taken
 * adds the record with AddMapRecord before it asks for the next one.
 */
#include "crawl/local_name.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <set>
#include <string>

#include "base/texts.h"

namespace orv {
namespace {

// Judges a result without the table of wanted names, so a wrong entry there is caught too. Bytes
// from 0x80 up, control bytes, "%" and ":" all fail, as they are neither letters, digits nor in
// the list.
bool IsPortableName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (const unsigned char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string("-_.~!$()+,;=@").find(static_cast<char>(c)) != std::string::npos;
    if (!ok) return false;
  }
  return true;
}

TEST(MakeLocalName, NamesAFreshAddress) {
  struct Case {
    std::string address, want;
  };
  // Each byte outside the portable set becomes one "_", so the four odd bytes after "x" give
  // "x____.gif". An address without a last path part takes its host and ".htm". Over-long names
  // are cut to 255 bytes before the extension (250 + 5 for ".html"), but an extension that is
  // itself too long loses its own tail (2 + 253).
  const Case cases[] = {
      {"http://a.b.c/", "a_b_c.htm"},
      {"http://a.b.c", "a_b_c.htm"},
      {"http://a.b.c/dir/Page.HTML", "Page.HTML"},
      {"http://a.b.c/cgi/list;p?x=1", "list"},
      {"http://a.b.c/about", "about"},
      {"http://a.b.c:81/", "a_b_c_81.htm"},
      {"http://[::1]:8080/", "___1__8080.htm"},  // no ":" in a name
      {"http://[2001:db8::1]/", "_2001_db8__1_.htm"},
      {"http://a.b.c/my%20page.htm", "my_20page.htm"},
      {"http://h/a b\"c'<d>*|\\.htm", "a_b_c__d____.htm"},
      {"http://h/x\x01\x7f\x80\xff.gif", "x____.gif"},
      {"http://h/-_.~!$()+,=@.txt", "-_.~!$()+,=@.txt"},
      {"http://h/dir/.", "_"},
      {"http://h/dir/..", "__"},
      {"http://h/.htaccess", ".htaccess"},
      {"http://user:pw@h/", "user_pw@h.htm"},
      {"http://h/a?b/c", "a"},  // the query is not part of the path
      {"http://h/" + std::string(300, 'p') + ".html", std::string(250, 'p') + ".html"},
      {"http://h/" + std::string(300, 'p'), std::string(255, 'p')},
      {"http://h/" + std::string(300, 'd') + "/f.gif", "f.gif"},
      {"http://h/a." + std::string(300, 'e'), "a." + std::string(253, 'e')},
      {"http://" + std::string(400, 'h') + "/", std::string(251, 'h') + ".htm"},
  };
  // One map serves all cases because naming adds no record: the first two cases both get
  // "a_b_c.htm".
  const UrlMap empty = NewUrlMap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.substr(0, 60));
    const std::string name = MakeLocalName(empty, c.address);
    EXPECT_EQ(name, c.want);
    EXPECT_TRUE(IsPortableName(name)) << name;
    EXPECT_EQ(MakeLocalName(empty, c.address), name);  // the same address, the same name
  }
}

// Each further try appends the next digit to the stem already numbered: with index, index0 and
// Index01 taken, the fourth page becomes "index012.htm". Names that differ only in letter case
// collide. MAIN.HTM, file.bin and links.tmp are numbered with no record of that name in the map.
TEST(MakeLocalName, NumbersNamesAlreadyTaken) {
  UrlMap map = NewUrlMap();
  struct Case {
    const char* address;
    const char* want;
  };
  // Each name is added to the map before the next address is named.
  const Case cases[] = {
      {"http://h/a/index.htm", "index.htm"},
      {"http://h/b/index.htm", "index0.htm"},
      {"http://h/c/Index.HTM", "Index01.HTM"},
      {"http://h/d/index.htm", "index012.htm"},
      {"http://h/about", "about"},
      {"http://h/x/about", "about0"},
      {"http://h/y/About", "About01"},
      {"http://h/", "h.htm"},
      {"http://h/dir/", "h0.htm"},
      {"http://h/MAIN.HTM", "MAIN0.HTM"},
      {"http://h/x/main.htm", "main01.htm"},
      {"http://h/file.bin", "file0.bin"},
      {"http://h/links.tmp", "links0.tmp"},
      {"http://h/a:b.htm", "a_b.htm"},
      {"http://h/a%b.htm", "a_b0.htm"},  // mapped names are numbered like any other
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string name = MakeLocalName(map, c.address);
    EXPECT_EQ(name, c.want);
    // Later cases depend on this record, so a refused one (negative index) ends the test.
    ASSERT_GE(AddMapRecord(map, c.address, name), 0);
  }
}

TEST(MakeLocalName, FilesInTheOccupiedDirectoryCountAsTaken) {
  char tmpl[] = "/tmp/orv_names_XXXXXX";
  // mkdtemp writes the final name into its argument, hence the writable array.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::fclose(std::fopen((dir + "/a.htm").c_str(), "w"));
  // The target does not exist, so a look-up that followed the link would find the name free.
  ASSERT_EQ(::symlink("/nowhere", (dir + "/l.gif").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/d").c_str(), 0700), 0);
  struct Case {
    const char* address;
    const char* without_dir;
    const char* with_dir;
  };
  const Case cases[] = {
      {"http://h/x/a.htm", "a.htm", "a0.htm"},
      {"http://h/l.gif", "l.gif", "l0.gif"},  // a dangling link is there all the same
      {"http://h/d", "d", "d0"},
      {"http://h/free.htm", "free.htm", "free.htm"},
  };
  UrlMap map = NewUrlMap();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // The previous case left the directory set.
    map.occupied_dir.clear();
    EXPECT_EQ(MakeLocalName(map, c.address), c.without_dir);
    map.occupied_dir = dir;
    EXPECT_EQ(MakeLocalName(map, c.address), c.with_dir);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The 400 rounds outnumber the 251 bytes before ".htm", so numbering that only added a digit per
// try could not fit them all.
TEST(MakeNameUnique, StaysWithinTheLimitAndEnds) {
  UrlMap map = NewUrlMap();
  const std::string long_name = std::string(251, 'n') + ".htm";
  std::set<std::string> seen;
  for (int i = 0; i < 400; ++i) {
    std::string name = long_name;
    MakeNameUnique(map, name);
    SCOPED_TRACE(i);
    ASSERT_LE(name.size(), 255u);
    ASSERT_EQ(name.substr(name.size() - 4), ".htm");
    ASSERT_TRUE(seen.insert(name).second) << name;
    ASSERT_GE(AddMapRecord(map, "http://h/" + std::to_string(i), name), 0);
  }
  std::string free_name = "free.htm";
  MakeNameUnique(map, free_name);
  EXPECT_EQ(free_name, "free.htm");
}

}  // namespace
}  // namespace orv
