/*
 * Runs the tidying of a copy's directory, its run lock and the naming of local files against a
 * real temporary directory. The tidying tests plant files with known names, call TidyCopyDir once
 * per setup and compare the sorted listing with what should be left, so a file wrongly kept fails
 * them as surely as one wrongly removed. The last two tests check that a URL cannot claim a name
 * the run uses itself, and that a held lock refuses a second taker.
 */
#include "crawl/copy_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "crawl/local_name.h"
#include "tests/support/file_bytes.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

class CopyDirTest : public test::TempDirTest {
 protected:
  void Put(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the tidying looks at it.
    std::ofstream(Path(name.c_str()), std::ios::binary) << bytes;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration has no set order; sorting lets callers compare with a fixed list, which
    // must itself be in byte order.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Dir() const { return dir_.string(); }
};

TEST_F(CopyDirTest, TidyingRemovesTemporariesAndKeepsPages) {
  // Near misses are mixed in: .orvtmp with eight characters after it goes, with five
  // (.orvtmpshort) it stays; .orvtmp4242_7 goes, but .orvtmp12_ has no digits after the underscore
  // and stays.
  for (const char* name : {".orvtmpabcd1234", "big.zip.orvtmp4242_7", ".rewrite-Ab12Cd", "file.bin.tmp-x1Y2z3",
                           "page.htm", "notes.orvtmp", "a.orvtmp12_", ".rewrite-toolong1", ".orvtmpshort",
                           "file.bin", "main.htm"}) {
    Put(name, "x");
  }
  TidyCopyDir(Dir());
  EXPECT_EQ(Names(), (std::vector<std::string>{".orvtmpshort", ".rewrite-toolong1", "a.orvtmp12_", "file.bin",
                                               "main.htm", "notes.orvtmp", "page.htm"}));
}

// A directory of fetches made ahead by a run that stopped hard goes with its
// files; a link in it is removed, not followed; any other directory stays.
TEST_F(CopyDirTest, TidyingRemovesDirectoriesOfTemporaries) {
  // A sibling of dir_, reachable from the swept directory only through the link, so the test has
  // to remove it itself at the end.
  const fs::path outside = dir_.parent_path() / (dir_.filename().string() + "-outside");
  fs::create_directory(outside);
  std::ofstream(outside / "kept", std::ios::binary) << "kept";
  fs::create_directory(dir_ / ".orvtmpabcd1234");
  std::ofstream(dir_ / ".orvtmpabcd1234" / "0", std::ios::binary) << "body";
  std::ofstream(dir_ / ".orvtmpabcd1234" / ".orvtmpzzzz9999", std::ios::binary) << "part";
  fs::create_symlink(outside / "kept", dir_ / ".orvtmpabcd1234" / "1");
  fs::create_directory(dir_ / "images");
  // The same file name as in the swept directory: the directory's name decides, not the file's.
  std::ofstream(dir_ / "images" / "0", std::ios::binary) << "x";
  TidyCopyDir(Dir());
  EXPECT_EQ(Names(), (std::vector<std::string>{"images"}));
  EXPECT_TRUE(fs::exists(dir_ / "images" / "0"));
  EXPECT_TRUE(fs::exists(outside / "kept"));
  fs::remove_all(outside);
}

TEST_F(CopyDirTest, APageCaughtInItsRewriteComesBack) {
  struct Case {
    const char* what;
    const char* note;      // null: no note
    const char* page;      // null: the page is missing
    std::vector<std::string> want;
    const char* page_holds;
  };
  const Case cases[] = {
      {"killed before the rewritten page was in place", "a.htm", nullptr, {"a.htm"}, "original"},
      {"killed after it", "a.htm", "rewritten", {"a.htm"}, "rewritten"},
      {"note names no page of the copy", "../a.htm", nullptr, {"LINKS.TMP"}, nullptr},
      {"no note: the page is unknown", nullptr, nullptr, {"LINKS.TMP"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one directory, so each starts by emptying it. Names() returns a finished
    // list, so removing while looping is harmless.
    for (const std::string& name : Names()) fs::remove(Path(name.c_str()));
    Put(kLinksTempName, "original");
    if (c.note != nullptr) Put(kLinksNoteName, c.note);
    if (c.page != nullptr) Put("a.htm", c.page);
    TidyCopyDir(Dir());
    // The note is absent from each expected list: it goes even when it names no usable page and
    // LINKS.TMP stays.
    EXPECT_EQ(Names(), c.want);
    if (c.page_holds != nullptr) {
      EXPECT_EQ(Slurp(Path("a.htm")), c.page_holds);
    }
  }
  // A link planted as LINKS.TMP is removed, never followed.
  for (const std::string& name : Names()) fs::remove(Path(name.c_str()));
  Put("outside", "outside");
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path(kLinksTempName).c_str()), 0);
  // The note is valid and a.htm is missing, so only the link's file type keeps it from being put
  // back as the page.
  Put(kLinksNoteName, "a.htm");
  TidyCopyDir(Dir());
  EXPECT_EQ(Names(), std::vector<std::string>{"outside"});
}

TEST_F(CopyDirTest, TheRunsOwnNamesAreNeverLocalNames) {
  UrlMap map = NewUrlMap();
  for (const char* name : {kRunLockName, kLinksNoteName, ".orvtmpabcd1234"}) {
    SCOPED_TRACE(name);
    const std::string local = MakeLocalName(map, std::string("http://h/") + name);
    EXPECT_NE(local, name);
    EXPECT_FALSE(IsRunFileName(local));
    EXPECT_FALSE(IsScratchName(local));
  }
}

TEST_F(CopyDirTest, TheLockKeepsASecondRunOut) {
  FileLock first, second;
  FileFailure failure;
  ASSERT_EQ(LockCopyDir(Dir(), &first, &failure), LockStatus::kLocked);
  // Both locks belong to one process, so they must conflict per FileLock object, which POSIX
  // record locks, owned by the process, would not do.
  EXPECT_EQ(LockCopyDir(Dir(), &second, &failure), LockStatus::kHeldElsewhere);
  EXPECT_EQ(LockCopyDir(Dir() + "/missing", &second, &failure), LockStatus::kFailed);
  EXPECT_EQ(failure.path, Dir() + "/missing/" + kRunLockName);
}

}  // namespace
}  // namespace orv
