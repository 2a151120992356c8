#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 public:
  // What a planted name holds: a link to a file outside, a FIFO, a
  // directory, or a device (a link to /dev/zero when mknod is not allowed).
  enum class Plant { kLink, kFifo, kDirectory, kDevice };

 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orv-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    outside_ = Path("outside.txt");
    Put(outside_, "outside");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void PlantAt(const std::string& path, Plant plant) const {
    switch (plant) {
      case Plant::kLink: ASSERT_EQ(::symlink(outside_.c_str(), path.c_str()), 0); break;
      case Plant::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); break;
      case Plant::kDirectory: ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); break;
      case Plant::kDevice:
        if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
          ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
        }
        break;
    }
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_, outside_;
};

struct PlantCase {
  const char* what;
  FilesTest::Plant plant;
};
const PlantCase kPlants[] = {{"link", FilesTest::Plant::kLink},
                             {"fifo", FilesTest::Plant::kFifo},
                             {"directory", FilesTest::Plant::kDirectory},
                             {"device", FilesTest::Plant::kDevice}};

TEST_F(FilesTest, OpensRefuseWhatIsNotARegularFileWithoutBlocking) {
  for (const PlantCase& c : kPlants) {
    SCOPED_TRACE(c.what);
    const std::string path = Path(std::string("planted-") + c.what);
    PlantAt(path, c.plant);
    int error = 0;
    EXPECT_FALSE(OpenForRead(path, &error).IsOpen());
    EXPECT_EQ(error, kNotRegularFile);
    std::string bytes;
    EXPECT_FALSE(ReadFileBounded(path, 100, &bytes));
    if (c.plant != Plant::kDirectory) {
      error = 0;
      EXPECT_FALSE(OpenForWrite(path, &error).IsOpen());
      EXPECT_EQ(error, kNotRegularFile);
    }
  }
  EXPECT_EQ(Slurp(outside_), "outside");
  // Told to, a read follows a link to a regular file (a project kept elsewhere).
  const std::string link = Path("planted-link");
  EXPECT_TRUE(OpenForRead(link, nullptr, nullptr, Links::kFollow).IsOpen());
  EXPECT_TRUE(OpenForRead(outside_).IsOpen());
  EXPECT_EQ(FileErrorText(kNotRegularFile), "not a regular file");
  EXPECT_EQ(FailureText({"/x/y", ENOSPC}), "/x/y: No space left on device");
}

TEST_F(FilesTest, AListingSaysWhatEachNameIsAsKindOfDoes) {
  for (const PlantCase& c : kPlants) PlantAt(Path(std::string("planted-") + c.what), c.plant);
  std::vector<std::string> names;
  std::vector<PathKind> kinds;
  ASSERT_TRUE(ListDirectory(dir_, &names, 1u << 20, &kinds));
  ASSERT_EQ(names.size(), std::size(kPlants) + 1);  // and outside.txt
  ASSERT_EQ(kinds.size(), names.size());
  for (std::size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(kinds[k], KindOf(Path(names[k])));
  }
  ASSERT_TRUE(ListDirectory(dir_, &names, 2, &kinds));
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(kinds.size(), 2u);
}

TEST_F(FilesTest, BoundedReadStopsAtItsLimit) {
  Put(Path("f"), std::string(100, 'a'));
  std::string bytes;
  int error = 0;
  EXPECT_TRUE(ReadFileBounded(Path("f"), 100, &bytes, &error));
  EXPECT_EQ(bytes.size(), 100u);
  EXPECT_FALSE(ReadFileBounded(Path("f"), 99, &bytes, &error));
  EXPECT_EQ(error, EFBIG);
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(ReadFileBounded(Path("missing"), 99, &bytes, &error));
  EXPECT_EQ(error, ENOENT);
}

TEST_F(FilesTest, ReplacementTakesThePlaceOfWhateverIsThere) {
  for (const PlantCase& c : kPlants) {
    if (c.plant == Plant::kDirectory) continue;
    SCOPED_TRACE(c.what);
    const std::string path = Path(std::string("name-") + c.what);
    PlantAt(path, c.plant);
    FileFailure failure;
    ASSERT_TRUE(ReplaceFileWith(path, "new", &failure)) << FailureText(failure);
    EXPECT_EQ(KindOf(path), PathKind::kRegular);
    EXPECT_EQ(Slurp(path), "new");
  }
  EXPECT_EQ(Slurp(outside_), "outside");
  // A directory under the name stays; the failure names the file.
  const std::string dir = Path("sub");
  PlantAt(dir, Plant::kDirectory);
  FileFailure failure;
  EXPECT_FALSE(ReplaceFileWith(dir, "x", &failure));
  EXPECT_EQ(failure.path, dir);
  EXPECT_NE(failure.error, 0);
  for (const std::string& name : Names()) EXPECT_FALSE(IsScratchName(name)) << name;
}

TEST_F(FilesTest, ReplacementKeepsTheOldFileUntilTheCommit) {
  const std::string path = Path("page.htm");
  Put(path, "old");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    FileReplacement r;
    ASSERT_TRUE(BeginReplace(r, path));
    EXPECT_TRUE(IsScratchName(fs::path(r.temp_path).filename().string()));
    ASSERT_TRUE(ReplaceWrite(r, "new", 3));
    EXPECT_EQ(Slurp(path), "old");
    // Dropped without a commit: the temporary goes, the old file stays.
  }
  EXPECT_EQ(Slurp(path), "old");
  EXPECT_EQ(Names(), (std::vector<std::string>{"outside.txt", "page.htm"}));
  FileReplacement r;
  ASSERT_TRUE(BeginReplace(r, path));
  ASSERT_TRUE(ReplaceWrite(r, "new", 3));
  ASSERT_TRUE(CommitReplace(r));
  EXPECT_EQ(Slurp(path), "new");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A temporary made ahead is taken by the replacement of a file in its
// directory (the file then is that temporary), with the mode of the file it
// replaces; one nothing took, or made for another directory, goes with its
// record.
TEST_F(FilesTest, ATemporaryMadeAheadIsTakenOrRemoved) {
  const std::string path = Path("page.htm");
  Put(path, "old");
  ::chmod(path.c_str(), 0640);
  {
    Scratch made;
    ASSERT_TRUE(MakeScratchFor(path, &made));
    EXPECT_TRUE(IsScratchName(made.path.substr(made.path.rfind('/') + 1)));
    struct stat before {};
    ASSERT_EQ(::fstat(made.file.fd, &before), 0);
    FileReplacement r;
    ASSERT_TRUE(BeginReplace(r, path, 0666, &made));
    EXPECT_FALSE(made.file.IsOpen());
    ASSERT_TRUE(ReplaceWrite(r, "new", 3));
    ASSERT_TRUE(CommitReplace(r));
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
  }
  EXPECT_EQ(Slurp(path), "new");
  EXPECT_EQ(Names(), (std::vector<std::string>{"outside.txt", "page.htm"}));
  ASSERT_EQ(::mkdir(Path("sub").c_str(), 0755), 0);
  {
    Scratch unused;
    ASSERT_TRUE(MakeScratchFor(path, &unused));
    Scratch elsewhere;
    ASSERT_TRUE(MakeScratchFor(Path("sub/other.htm"), &elsewhere));
    FileReplacement r;
    ASSERT_TRUE(BeginReplace(r, path, 0666, &elsewhere));  // not its directory: a temporary of its own
    EXPECT_TRUE(elsewhere.file.IsOpen());
    ASSERT_TRUE(ReplaceWrite(r, "newer", 5));
    ASSERT_TRUE(CommitReplace(r));
    unused = std::move(elsewhere);  // the one it held goes now, the other stays with it
    EXPECT_EQ(Names(), (std::vector<std::string>{"outside.txt", "page.htm", "sub"}));
    EXPECT_FALSE(fs::is_empty(Path("sub")));
  }
  EXPECT_EQ(Slurp(path), "newer");
  EXPECT_EQ(Names(), (std::vector<std::string>{"outside.txt", "page.htm", "sub"}));
  EXPECT_TRUE(fs::is_empty(Path("sub")));
}

// A held temporary is the caller's: the old file stays, nothing removes it.
TEST_F(FilesTest, AHeldTemporaryIsHandedOver) {
  const std::string path = Path("page.htm");
  Put(path, "old");
  std::string held;
  {
    FileReplacement r;
    ASSERT_TRUE(BeginReplace(r, path));
    ASSERT_TRUE(ReplaceWrite(r, "new", 3));
    ASSERT_TRUE(KeepReplaceTemp(r, &held));
  }
  EXPECT_TRUE(IsScratchName(fs::path(held).filename().string()));
  EXPECT_EQ(Slurp(held), "new");
  EXPECT_EQ(Slurp(path), "old");
}

// Compared bytes replace the file only when they differ from it, from the
// first differing write on, the equal part copied from the file (across
// copy blocks); the replacement takes the kept mode and times. Compared with
// the file's bytes held in memory, the outcome and the file are the same.
TEST_F(FilesTest, AChangedReplacementWritesOnlyWhatDiffers) {
  const std::string big(150000, 'x');
  struct Case {
    const char* what;
    bool compare;
    std::string old;
    std::vector<std::string> writes;
    ChangeEnd want;
  } cases[] = {
      {"the same bytes", true, "abcdef", {"abc", "def"}, ChangeEnd::kUnchanged},
      {"nothing in an empty file", true, "", {}, ChangeEnd::kUnchanged},
      {"a byte differs", true, "abcdef", {"abc", "dXf"}, ChangeEnd::kReplaced},
      {"fewer bytes", true, "abcdef", {"abc"}, ChangeEnd::kReplaced},
      {"more bytes", true, "abc", {"abc", "def"}, ChangeEnd::kReplaced},
      {"a change after a long equal part", true, big + "tail", {big, "TAIL"}, ChangeEnd::kReplaced},
      {"not compared", false, "abc", {"abc"}, ChangeEnd::kReplaced},
  };
  for (const Case& c : cases) {
    for (const bool in_memory : {false, true}) {
      if (in_memory && !c.compare) continue;
      SCOPED_TRACE(std::string(c.what) + (in_memory ? " (in memory)" : ""));
      const std::string path = Path("page.htm");
      Put(path, c.old);
      ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
      FileInfo keep;
      ASSERT_TRUE(RegularFileInfo(path, &keep));
      keep.modified_seconds -= 86400;
      struct stat before {};
      ASSERT_EQ(::stat(path.c_str(), &before), 0);
      File same = OpenForRead(path);
      ASSERT_TRUE(same.IsOpen());
      ChangedReplacement r;
      const std::string held = c.old;
      if (in_memory) {
        ASSERT_TRUE(BeginChangedFrom(r, path, held));
      } else {
        ASSERT_TRUE(BeginChanged(r, path, c.compare ? &same : nullptr));
      }
      std::string all;
      for (const std::string& w : c.writes) {
        ASSERT_TRUE(ChangedWrite(r, w.data(), w.size()));
        all += w;
      }
      EXPECT_EQ(CommitChanged(r, &keep), c.want);
      EXPECT_EQ(Slurp(path), all);
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino == before.st_ino, c.want == ChangeEnd::kUnchanged);
      EXPECT_EQ(after.st_mode & 07777, 0640u);
      EXPECT_EQ(after.st_mtim.tv_sec,
                c.want == ChangeEnd::kUnchanged ? before.st_mtim.tv_sec : keep.modified_seconds);
      EXPECT_EQ(Names(), (std::vector<std::string>{"outside.txt", "page.htm"}));
      // The caller's reading position stays where it was.
      char first = 0;
      EXPECT_EQ(ReadSome(same, &first, 1), c.old.empty() ? 0 : 1);
    }
  }
}

// A replacement takes the mode of the file it replaces, whether or not
// creation gives the temporary that mode already, also when the umask is not
// the one the process started with (a fresh directory is looked at anew).
TEST_F(FilesTest, AReplacementTakesTheOldFilesMode) {
  struct Case {
    const char* what;
    mode_t umask;
    uint32_t old_mode;  // 0: no old file
    uint32_t keep_mode;  // 0: nothing kept
    uint32_t want;
  } cases[] = {
      {"the mode creation gives", 022, 0644, 0, 0644},
      {"another mode", 022, 0600, 0, 0600},
      {"wider than the umask lets", 022, 0666, 0, 0666},
      {"no old file", 022, 0, 0, 0644},
      {"a kept mode over the old one", 022, 0644, 0640, 0640},
      {"a kept mode equal to the old one", 022, 0640, 0640, 0640},
      {"another umask", 077, 0644, 0, 0644},
      {"another umask, no old file", 077, 0, 0, 0600},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mode_t before = ::umask(c.umask);
    // Each case in a directory of its own.
    const std::string dir = Path("d" + std::to_string(n++));
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string path = dir + "/page.htm";
    if (c.old_mode != 0) {
      Put(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), c.old_mode), 0);
    }
    for (int round = 0; round < 2; ++round) {  // the second in a directory already seen
      ChangedReplacement r;
      ASSERT_TRUE(BeginChanged(r, path, nullptr));
      ASSERT_TRUE(ChangedWrite(r, "new", 3));
      FileInfo keep;
      keep.mode = c.keep_mode;
      ASSERT_EQ(CommitChanged(r, c.keep_mode != 0 ? &keep : nullptr), ChangeEnd::kReplaced);
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      EXPECT_EQ(after.st_mode & 07777, c.want) << round;
      if (c.old_mode == 0) break;
    }
    ::umask(before);
  }
}

// Files written by the batch skip their own sync; one sync of the file
// system covers them, and it names a directory that is not there.
TEST_F(FilesTest, ABatchWithoutSyncsIsMadeDurableAtOnce) {
  const std::string path = Path("image.gif");
  PlantAt(path, Plant::kFifo);
  FileFailure failure;
  ASSERT_TRUE(ReplaceFileWith(path, "GIF89a", &failure, 0666, false)) << FailureText(failure);
  EXPECT_EQ(Slurp(path), "GIF89a");
  int error = 0;
  EXPECT_TRUE(SyncFileSystemOf(dir_, &error)) << FileErrorText(error);
  EXPECT_FALSE(SyncFileSystemOf(Path("missing"), &error));
  EXPECT_EQ(error, ENOENT);
}

TEST_F(FilesTest, ALongestNameFitsBecauseTheTemporaryNameIsShort) {
  const std::string name(255, 'n');
  FileFailure failure;
  ASSERT_TRUE(ReplaceFileWith(Path(name), "page", &failure)) << FailureText(failure);
  EXPECT_EQ(Slurp(Path(name)), "page");
}

TEST_F(FilesTest, ScratchNames) {
  struct Case {
    std::string name;
    bool scratch;
  };
  const Case cases[] = {{".orvtmpabcd1234", true},   {".orvtmpabcd123", false}, {".orvtmpabcd12345", false},
                        {".orvtmpABCD1234", false},  {"xorvtmpabcd1234", false}, {"page.htm", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsScratchName(c.name), c.scratch);
  }
  // The names made are scratch names, and they do not repeat.
  std::set<std::string> made;
  for (int i = 0; i < 2000; ++i) {
    FileReplacement r;
    ASSERT_TRUE(BeginReplace(r, Path("page.htm")));
    const std::string name = fs::path(r.temp_path).filename().string();
    EXPECT_TRUE(IsScratchName(name)) << name;
    made.insert(name);
  }
  EXPECT_EQ(made.size(), 2000u);
}

TEST_F(FilesTest, SavingThroughALinkReplacesItsTarget) {
  fs::create_directory(Path("dotfiles"));
  const std::string target = Path("dotfiles/p.orv");
  Put(target, "old");
  // A chain: a relative link to a link to the file.
  ASSERT_EQ(::symlink("dotfiles/p.orv", Path("middle").c_str()), 0);
  ASSERT_EQ(::symlink("middle", Path("p.orv").c_str()), 0);
  EXPECT_EQ(ResolveLinks(Path("p.orv")), Path("dotfiles/p.orv"));
  FileFailure failure;
  ASSERT_TRUE(SaveFileWith(Path("p.orv"), "saved", &failure)) << FailureText(failure);
  EXPECT_EQ(KindOf(Path("p.orv")), PathKind::kLink);
  EXPECT_EQ(Slurp(target), "saved");
  // A dangling link gets its target made.
  ASSERT_EQ(::symlink("dotfiles/new.orv", Path("n.orv").c_str()), 0);
  ASSERT_TRUE(SaveFileWith(Path("n.orv"), "fresh", &failure));
  EXPECT_EQ(KindOf(Path("n.orv")), PathKind::kLink);
  EXPECT_EQ(Slurp(Path("dotfiles/new.orv")), "fresh");
}

TEST_F(FilesTest, SavingIntoADirectoryThatTakesNoNewFileWritesInPlace) {
  // Permissions do not hold root back: the save runs in a child without them.
  const std::string locked = Path("locked");
  fs::create_directory(locked);
  const std::string file = locked + "/prefs.cfg";
  const std::string read_only = locked + "/other.cfg";
  Put(file, "old");
  Put(read_only, "kept");
  fs::permissions(file, fs::perms::all);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                              fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    FileFailure failure;
    if (!SaveFileWith(file, "in place", &failure)) ::_exit(1);
    // A file not writable either: the failure names it.
    ::_exit(SaveFileWith(read_only, "no", &failure) || failure.path != read_only || failure.error != EACCES ? 2
                                                                                                            : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop to an unprivileged user here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Slurp(file), "in place");
  EXPECT_EQ(Slurp(read_only), "kept");
}

TEST_F(FilesTest, CreateNeverReplacesAnExistingFile) {
  int error = 0;
  ASSERT_TRUE(CreateFileWith(Path("key"), "first", 0600, &error));
  EXPECT_EQ(fs::status(Path("key")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(CreateFileWith(Path("key"), "second", 0600, &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_EQ(Slurp(Path("key")), "first");
  EXPECT_EQ(Names(), (std::vector<std::string>{"key", "outside.txt"}));
}

TEST_F(FilesTest, OneLockHolderAtATime) {
  const std::string path = Path(".lock");
  PlantAt(path, Plant::kFifo);  // planted: replaced by a lock file
  FileLock first, second;
  ASSERT_EQ(LockFile(path, &first), LockStatus::kLocked);
  EXPECT_EQ(KindOf(path), PathKind::kRegular);
  EXPECT_EQ(LockFile(path, &second), LockStatus::kHeldElsewhere);
  first = FileLock();
  EXPECT_EQ(LockFile(path, &second), LockStatus::kLocked);
  int error = 0;
  EXPECT_EQ(LockFile(Path("missing/.lock"), &first, &error), LockStatus::kFailed);
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace orv
