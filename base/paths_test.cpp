/*
 * Checks the path helpers, first as pure string work on small tables, then against the file system
 * in a temporary directory of its own.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace orv {
namespace {

namespace fs = std::filesystem;

TEST(Paths, JoinPathPutsOneSeparator) {
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  };
  const Case cases[] = {{"/a/b", "main.htm", "/a/b/main.htm"},
                        {"/a/b/", "main.htm", "/a/b/main.htm"},
                        {"", "main.htm", "/main.htm"},
                        {"rel", "x", "rel/x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JoinPath(c.dir, c.name), c.want);
  }
}

TEST(Paths, NamesOfAPath) {
  struct Case {
    const char* path;
    const char* name;
    const char* base;
  };
  // The directory is dropped before the dot is looked for, so "/a.b/c" keeps "c"; a dot at
  // position 0, as in ".hidden", starts a name and not an extension.
  const Case cases[] = {{"/home/u/sites.ORV", "sites.ORV", "sites"},
                        {"sites.orv", "sites.orv", "sites"},
                        {"/a.b/c", "c", "c"},
                        {"/a/.hidden", ".hidden", ".hidden"},
                        {"/a/dir/", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileNameOnly(c.path), c.name);
    EXPECT_EQ(FileBaseName(c.path), c.base);
  }
  EXPECT_EQ(ReplaceFileName("/opt/orvale/orvale", "/x/orv.cfg"), "/opt/orvale/orv.cfg");
  EXPECT_EQ(ReplaceFileName("orvale", "orv.cfg"), "orv.cfg");
  EXPECT_EQ(FileNameOnly(ModuleFilePath("orv.cfg")), "orv.cfg");
  EXPECT_TRUE(fs::is_directory(fs::path(ModuleFilePath("x")).parent_path()));
}

TEST(Paths, EnsureDirectoryMakesEveryMissingLevel) {
  std::string pattern = (fs::temp_directory_path() / "orv-paths-XXXXXX").string();
  // mkdtemp writes the final name into the buffer, so root must be taken from it afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const std::string deep = (root / "one" / "two" / "three").string();
  EXPECT_TRUE(EnsureDirectory(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(EnsureDirectory(deep + "/"));  // all there already: nothing to do
  EXPECT_TRUE(EnsureDirectory((root / "one").string()));

  // A file in the way stops the work quietly.
  std::ofstream((root / "file").string()) << "x";
  // Making "file" fails with EEXIST, which is tolerated; the next level, "file/sub", then fails
  // because its parent is no directory, and that ends the walk.
  EXPECT_FALSE(EnsureDirectory((root / "file" / "sub").string()));
  EXPECT_FALSE(fs::exists(root / "file" / "sub"));
  EXPECT_FALSE(EnsureDirectory(""));
  // Reached even when a check above failed, since EXPECT does not leave the test.
  fs::remove_all(root);
}

}  // namespace
}  // namespace orv
