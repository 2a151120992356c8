/*
 * Checks the buffering, the stored formats and the closing rules of RecordFile. The format tests
 * run in memory: bytes come from a memory writer or are built by hand, so that broken lengths can
 * be fed to the readers. The tests of buffering, replacement and permissions use real files in a
 * temporary directory and look at the disk between calls. Many tables place a marker byte after a
 * text to show that the reader stopped exactly at its end.
 */
#include "base/record_file.h"

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

class RecordFileTest : public test::TempDirTest {
 protected:
  // Writes past RecordFile, so the starting contents do not depend on the code under test. The
  // unnamed stream closes at the end of the statement, and the bytes are in the file from then on.
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

std::string Text(std::size_t n, char c = 'x') { return std::string(n, c); }
// Builds a length prefix by hand, including negative ones that RfWriteText does not produce: -1
// becomes ff ff.
std::string Length(int16_t n) {
  auto u = static_cast<uint16_t>(n);
  return std::string{static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
}

TEST_F(RecordFileTest, BuffersUpToOneByteShortOfTheBufferThenFlushes) {
  const std::string path = Path("f");
  auto file = RfOpenDefault(path, kRfWrite);
  ASSERT_TRUE(file);
  // One byte less than the default buffer of 10000, the most that waits without a flush.
  const std::string block = Text(9999);
  EXPECT_EQ(RfWrite(*file, block.data(), 9999), 9999);
  EXPECT_EQ(fs::file_size(path), 0u);  // still in the buffer
  EXPECT_EQ(RfWrite(*file, "y", 1), 1);
  EXPECT_EQ(fs::file_size(path), 9999u);  // the 9999 went out first, "y" waits
  EXPECT_TRUE(RfClose(std::move(file)));
  EXPECT_EQ(Slurp(path), block + "y");
}

TEST_F(RecordFileTest, LargerThanTheBufferIsWrittenWhole) {
  const std::string path = Path("f");
  auto file = RfOpen(path, kRfWrite, 64);
  // With a buffer of 64, "a" has to be flushed before the 300 bytes go straight through, or the
  // order in the file would be wrong.
  const std::string big = Text(300, 'b');
  RfWrite(*file, "a", 1);
  EXPECT_EQ(RfWrite(*file, big.data(), 300), 300);
  RfWrite(*file, "c", 1);
  EXPECT_TRUE(RfClose(std::move(file)));
  EXPECT_EQ(Slurp(path), "a" + big + "c");
}

TEST_F(RecordFileTest, ReadsAcrossBufferRefills) {
  std::string data;
  // The pattern repeats after 256 bytes, so a block misplaced by less than that at a refill shows
  // up in the comparison.
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
  Put(Path("f"), data);
  // Reads of 13 do not divide the buffer of 16, so most refills have unread bytes to carry over.
  // 1000 bytes make 76 full reads and a last one of 12.
  auto file = RfOpen(Path("f"), kRfRead, 16);
  std::string got;
  char chunk[13];
  int32_t n = 0;
  while ((n = RfRead(*file, chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<std::size_t>(n));
  // 0 is the plain end of the data; an error would have ended the loop with a negative value.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, data);
  EXPECT_EQ(RfRead(*file, chunk, 1), 0);
}

TEST_F(RecordFileTest, MissingFilesAndDirectoriesDoNotOpen) {
  EXPECT_FALSE(RfOpenDefault(Path("missing"), kRfRead));
  EXPECT_FALSE(RfOpenDefault(Path("no/such/dir/f"), kRfWrite));
  EXPECT_FALSE(RfOpenReplace(Path("no/such/dir/f")));
  EXPECT_FALSE(RfOpenDefault("", kRfRead));
}

TEST_F(RecordFileTest, IntegersAreLittleEndianOfTheirWidth) {
  auto out = RfOpenMemoryWriter();
  RfWriteInt8(*out, 0xAB);
  RfWriteUInt16(*out, 0x1234);
  RfWriteInt16(*out, -2);
  const std::string bytes = RfTakeBytes(*out);
  EXPECT_EQ(bytes, std::string("\xab\x34\x12\xfe\xff", 5));
  auto in = RfOpenBytes(bytes);
  uint8_t b = 0;
  uint16_t u = 0;
  int16_t s = 0;
  EXPECT_TRUE(RfReadUInt8(*in, &b));
  EXPECT_TRUE(RfReadUInt16(*in, &u));
  EXPECT_TRUE(RfReadInt16(*in, &s));
  EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(u, 0x1234);
  EXPECT_EQ(s, -2);
  // Reading up to the very last byte is not a short read; the next attempt is what sets ended.
  EXPECT_TRUE(RfIntact(*in));
  u = 77;
  EXPECT_FALSE(RfReadUInt16(*in, &u));
  EXPECT_EQ(u, 77);  // left as it was
  EXPECT_TRUE(in->ended);
}

// A text that is too long is refused but leaves the file intact, because its bytes are skipped. A
// negative length or missing bytes make the file itself unusable, so ok and intact are separate
// columns.
TEST_F(RecordFileTest, TextIntoAFieldTakesAtMostItsCapacityLessOne) {
  struct Case {
    const char* name;
    std::string stored;
    bool ok;
    std::string field;
    bool next_readable;  // the byte after the text can still be read
    bool intact;
  };
  const Case cases[] = {
      {"empty", Length(0), true, "", true, true},
      {"199 characters", Length(199) + Text(199), true, Text(199), true, true},
      {"200 characters", Length(200) + Text(200), false, "", true, true},
      {"far too long", Length(30000) + Text(30000), false, "", true, true},
      {"negative length", Length(-1) + "abc", false, "", false, false},
      {"most negative length", Length(-32768) + "abc", false, "", false, false},
      {"cut inside the text", Length(10) + "abc", false, "abc", false, false},
      {"cut inside the length", std::string("\x05", 1), false, "", false, false},
      {"over-long and cut", Length(250) + Text(100), false, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Z is added just where the reader should reach it; in the cut cases an extra byte would
    // change what is being tested.
    auto in = RfOpenBytes(c.stored + (c.next_readable ? "Z" : ""));
    // A non-empty start shows that the field is cleared even when the read fails.
    std::string field = "old";
    EXPECT_EQ(RfReadTextInto(*in, field, 200), c.ok);
    EXPECT_EQ(field, c.field);
    EXPECT_EQ(RfIntact(*in), c.intact);
    if (c.next_readable) {
      uint8_t z = 0;
      EXPECT_TRUE(RfReadUInt8(*in, &z));
      EXPECT_EQ(z, 'Z');
    }
  }
}

TEST_F(RecordFileTest, NewTextKeepsTheFirstMaxSizeLessOneCharacters) {
  struct Case {
    const char* name;
    std::string stored;
    std::string want;
    bool intact;
  };
  std::string long_text;
  // Varied letters prove that the first 199 characters are kept; a run of one letter could not
  // tell them from the last 199.
  for (int i = 0; i < 250; ++i) long_text.push_back(static_cast<char>('a' + i % 26));
  const Case cases[] = {
      {"empty", Length(0), "", true},
      {"199 characters", Length(199) + Text(199), Text(199), true},
      {"250 characters", Length(250) + long_text, long_text.substr(0, 199), true},
      {"negative length", Length(-5), "", false},
      {"cut short", Length(20) + "abc", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = RfOpenBytes(c.stored + (c.intact ? "Z" : ""));
    // With a limit of 200, the 250-character text gives 199 and the other 51 are skipped. The text
    // cut short gives "" rather than its first three letters.
    EXPECT_EQ(RfReadNewText(*in, 200), c.want);
    EXPECT_EQ(RfIntact(*in), c.intact);
    if (c.intact) {
      uint8_t z = 0;
      EXPECT_TRUE(RfReadUInt8(*in, &z));
      EXPECT_EQ(z, 'Z');
    }
  }
}

TEST_F(RecordFileTest, TextsAndSignaturesRoundTrip) {
  auto out = RfOpenMemoryWriter();
  EXPECT_TRUE(RfWriteSignature(*out, "SIG"));
  EXPECT_TRUE(RfWriteText(*out, ""));
  EXPECT_TRUE(RfWriteText(*out, "hello"));
  const std::string bytes = RfTakeBytes(*out);
  // The signature has no length before it, unlike the texts: 3 bytes, then 2 for the empty text,
  // then 2 and 5 for "hello", 12 in all. The explicit size is needed because the literal contains
  // zero bytes.
  EXPECT_EQ(bytes, std::string("SIG\0\0\x05\0hello", 12));
  auto in = RfOpenBytes(bytes);
  EXPECT_TRUE(RfCheckSignature(*in, "SIG"));
  EXPECT_EQ(RfReadNewText(*in, 200), "");
  EXPECT_EQ(RfReadNewText(*in, 200), "hello");
  EXPECT_TRUE(RfIntact(*in));
}

TEST_F(RecordFileTest, SignatureMustBeWholeAndExact) {
  struct Case {
    std::string bytes;
    bool ok;
  };
  // Just the nine bytes of the signature are compared, so more data may follow. Letter case
  // counts, and a signature that starts one byte late does not match.
  const Case cases[] = {{"SIGNATURE", true}, {"SIGNATURE+more", true}, {"SIGNATUR", false},
                        {"", false},          {"signature", false},      {"XSIGNATURE", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto in = RfOpenBytes(c.bytes);
    EXPECT_EQ(RfCheckSignature(*in, "SIGNATURE"), c.ok);
  }
}

TEST_F(RecordFileTest, ReplaceModeSwapsTheFileInOnlyOnSuccess) {
  const std::string path = Path("p.orv");
  Put(path, "old contents");
  {
    auto file = RfOpenReplace(path);
    ASSERT_TRUE(file);
    RfWrite(*file, "new", 3);
    EXPECT_EQ(Slurp(path), "old contents");  // nothing visible before the close
    EXPECT_TRUE(RfClose(std::move(file)));
    EXPECT_EQ(Slurp(path), "new");
  }
  {
    // A write that fails (here: the descriptor is gone, as a full disk would
    // fail it) is reported and keeps the old file.
    auto file = RfOpenReplace(path);
    ASSERT_TRUE(file);
    // The four bytes wait in the buffer, so the write is first tried, and fails, inside RfClose.
    RfWrite(*file, "lost", 4);
    File& out = file->replacement->file;
    ::close(out.fd);
    // A read-only descriptor makes the write fail while still leaving the File something valid to
    // close.
    out.fd = ::open("/dev/null", O_RDONLY);
    EXPECT_FALSE(RfClose(std::move(file)));
    EXPECT_EQ(Slurp(path), "new");
  }
  {
    auto file = RfOpenReplace(path);
    RfWrite(*file, "dropped", 7);
    RfAbandon(std::move(file));
    EXPECT_EQ(Slurp(path), "new");
  }
  // The replacement keeps the old file's permissions.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The old file is now readable by its group, which a new file with mode 0600 would not be, so
  // the check below tells a kept mode from a fresh one.
  auto again = RfOpenReplace(path);
  RfWrite(*again, "newer", 5);
  EXPECT_TRUE(RfClose(std::move(again)));
  EXPECT_EQ(Slurp(path), "newer");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // No temporary file is left behind.
  int entries = 0;
  // Commits, a failed close and an abandoned file have all gone before, so this covers the
  // clean-up of each.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(RecordFileTest, ReplaceModeFollowsALinkOnlyWhenAsked) {
  fs::create_directory(Path("kept"));
  const std::string target = Path("kept/p.orv");
  Put(target, "old");
  // The link's target is relative and is resolved from the directory that holds the link.
  fs::create_symlink("kept/p.orv", Path("p.orv"));
  // A file the user keeps elsewhere: the target is replaced, the link stays.
  auto file = RfOpenReplace(Path("p.orv"));
  ASSERT_TRUE(file);
  RfWrite(*file, "new", 3);
  ASSERT_TRUE(RfClose(std::move(file)));
  EXPECT_TRUE(fs::is_symlink(Path("p.orv")));
  EXPECT_EQ(Slurp(target), "new");
  // A file of the copy: the link itself is replaced, its target untouched.
  file = RfOpenReplace(Path("p.orv"), kRecordBufferSize, RfLinks::kReplace);
  ASSERT_TRUE(file);
  RfWrite(*file, "own", 3);
  ASSERT_TRUE(RfClose(std::move(file)));
  EXPECT_FALSE(fs::is_symlink(Path("p.orv")));
  EXPECT_EQ(Slurp(Path("p.orv")), "own");
  EXPECT_EQ(Slurp(target), "new");
  // A failure says where and why.
  FileFailure failure;
  EXPECT_FALSE(RfOpenReplace(Path("missing/p.orv"), kRecordBufferSize, RfLinks::kFollow, &failure));
  // The path reported is the directory, where the temporary file could not be made, not the file
  // asked for.
  EXPECT_EQ(failure.path, Path("missing"));
  EXPECT_EQ(failure.error, ENOENT);
}

TEST_F(RecordFileTest, PlainWriteModeEmptiesTheFileAndIsOwnerOnly) {
  const std::string path = Path("f");
  Put(path, "something longer");
  auto file = RfOpenDefault(path, kRfWrite);
  RfWrite(*file, "ab", 2);
  EXPECT_TRUE(RfClose(std::move(file)));
  // The old text was longer, so leftovers would show if the file had not been emptied.
  EXPECT_EQ(Slurp(path), "ab");
  Put(Path("g"), "");
  // The file must not exist here, so that the open creates it and its permissions come from
  // RfOpen.
  fs::remove(Path("g"));
  file = RfOpenDefault(Path("g"), kRfWrite);
  RfClose(std::move(file));
  EXPECT_EQ(fs::status(Path("g")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace orv
