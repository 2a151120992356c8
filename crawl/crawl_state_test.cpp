/*
 * Checks the address map, its file format and the forming of the local directory. Lookups are
 * compared with hand-worked tables and with a plain scan that goes around the hash indexes. Format
 * tests save a map, compare raw bytes at computed offsets, then patch or cut those bytes and parse
 * them again, so a change of layout shows up here as a wrong offset. Tests that touch the disk
 * work under a fresh temporary directory and remove it at the end.
 */
#include "crawl/crawl_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/texts.h"
#include "crawl/local_name.h"
#include "url/url_split.h"

namespace orv {
namespace {

// mkdtemp writes the chosen name over the X's in place, so the template has to be a writable array
// and not a pointer to a literal. An empty result means no directory was made.
std::string MakeTempDir() {
  char tmpl[] = "/tmp/orv_state_XXXXXX";
  const char* made = mkdtemp(tmpl);
  return made == nullptr ? std::string() : std::string(made);
}

// A file that cannot be opened reads as an empty string, so callers compare contents or sizes to
// notice it. Binary mode keeps the bytes as stored.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line can already read the file.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// stat follows links, so a link to a directory counts as one too.
bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The lookups must agree with a first-match linear scan: names without
// regard to case, addresses by scheme and host without case and the rest exactly.
int32_t LinearFind(const UrlMap& map, std::string_view key, bool by_name) {
  // Scanning up from 0 gives the lowest position, which is what try_emplace keeps in the indexes
  // when a key comes twice.
  for (int32_t i = 0; i < ListCount(map.records); ++i) {
    const UrlMapRecord& r = *map.records.items[static_cast<std::size_t>(i)];
    // The comparison uses neither the hashes nor the equality types of the indexes, so a mistake
    // in those cannot hide on both sides.
    if (by_name ? EqualsNoCase(r.local_name, key) : UrlSameAddress(r.address, key)) return i;
  }
  return -1;
}

// A failed ASSERT leaves only this helper and the calling test goes on. Validators are not
// compared here; tests that need them check them separately.
void ExpectSameRecords(const UrlMap& got, const UrlMap& want) {
  // The counts must agree before the loop, which indexes both lists up to the wanted count.
  ASSERT_EQ(ListCount(got.records), ListCount(want.records));
  for (int32_t i = 0; i < ListCount(want.records); ++i) {
    const UrlMapRecord& g = *got.records.items[static_cast<std::size_t>(i)];
    const UrlMapRecord& w = *want.records.items[static_cast<std::size_t>(i)];
    ASSERT_EQ(g.address, w.address) << i;
    ASSERT_EQ(g.local_name, w.local_name) << i;
    ASSERT_EQ(g.created.day, w.created.day) << i;
    ASSERT_EQ(g.created.month, w.created.month) << i;
    ASSERT_EQ(g.created.year, w.created.year) << i;
    ASSERT_EQ(g.created.hour, w.created.hour) << i;
    ASSERT_EQ(g.created.minute, w.created.minute) << i;
    ASSERT_EQ(g.created.second, w.created.second) << i;
    // Reading a record sets it not visited, whatever the saved map said, so this is checked
    // against false and not against the wanted record.
    ASSERT_FALSE(g.visited) << i;
  }
}

// Names, and the scheme and host of addresses, are found whatever the case
// of each letter wherever it stands, and no other byte is folded with
// another.
TEST(UrlMap, FoldsTheCaseOfEveryLetterAndNothingElse) {
  // Folds ASCII only and asks no locale, so bytes from 0x80 up stay as they are, the same rule as
  // FoldCase.
  const auto upper = [](std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  };
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (c == '/' || c == '?' || c == '#') continue;  // they end a host
    // A 17-byte name is hashed as two 8-byte words and one byte left over. Offsets 0, 5 and 7 lie
    // in the first word, 8, 12 and 15 in the second, and 16 goes through the byte loop, so both
    // ways of folding are tried.
    for (const std::size_t at : {0u, 5u, 7u, 8u, 12u, 15u, 16u}) {
      SCOPED_TRACE(std::to_string(b) + " at " + std::to_string(at));
      std::string name(17, 'x');
      name[at] = c;
      // A new map for each byte and offset keeps the expected position at 0 and stops earlier
      // names from matching.
      UrlMap map = NewUrlMap();
      ASSERT_EQ(AddMapRecord(map, "http://" + name + "/p", name), 0);
      EXPECT_EQ(FindByLocalName(map, upper(name)), 0);
      EXPECT_EQ(FindByAddress(map, "HTTP://" + upper(name) + "/p"), 0);
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (letter) continue;
      std::string other = name;
      // Flipping 0x20 pairs bytes that a careless fold would merge: "@" with "`" and "[" with "{"
      // just outside the letters, and 0xE1 with 0xC1, whose low seven bits are those of "a" and
      // "A".
      other[at] = static_cast<char>(b ^ 0x20);  // a letter's other case, for a letter
      // The flipped byte may itself end a host: 0x0F becomes "/", 0x1F becomes "?" and 0x03
      // becomes "#". The address would then split elsewhere and no longer test the folding of a
      // host.
      if (other[at] == '/' || other[at] == '?' || other[at] == '#') continue;
      EXPECT_EQ(FindByLocalName(map, other), -1);
      EXPECT_EQ(FindByAddress(map, "http://" + other + "/p"), -1);
    }
  }
}

class UrlMapFile : public ::testing::Test {
 protected:
  // A fatal failure here makes the framework skip the test body, so tests can rely on dir_ and
  // path_ being set.
  void SetUp() override {
    dir_ = MakeTempDir();
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/file.bin";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_, path_;
};

TEST(UrlMap, AddsAndFindsFirstMatch) {
  UrlMap map = NewUrlMap();
  EXPECT_EQ(AddMapRecord(map, "http://h/a.htm", "a.htm"), 0);
  // Scheme and host match the first record, but "/A.HTM" and "/a.htm" differ, so this address gets
  // its own key in the index.
  EXPECT_EQ(AddMapRecord(map, "HTTP://H/A.HTM", "a0.htm"), 1);
  // The name is held by record 0 in another case. The record is still appended, but the name index
  // goes on answering 0.
  EXPECT_EQ(AddMapRecord(map, "http://h/b.htm", "A.HTM"), 2);
  EXPECT_EQ(AddMapRecord(map, "www.h.org/c.htm", "c.htm"), 3);
  const UrlMapRecord* first = MapRecord(map, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->visited);
  EXPECT_GE(first->created.year, 2020);
  struct Case {
    const char* key;
    int32_t by_address, by_name;
  };
  const Case cases[] = {
      {"HTTP://H/a.htm", 0, -1}, {"http://H/A.HTM", 1, -1}, {"http://h/a.Htm", -1, -1},
      {"a.htm", -1, 0},          {"A0.HTM", -1, 1},         {"http://h/b.htm", 2, -1},
      {"http://h/a.htm ", -1, -1}, {"", -1, -1},
      {"WWW.H.ORG/c.htm", 3, -1},  {"www.h.org/C.htm", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(FindByAddress(map, c.key), c.by_address);
    EXPECT_EQ(FindByLocalName(map, c.key), c.by_name);
  }
  ClearVisited(map);
  EXPECT_FALSE(MapRecord(map, 2)->visited);
  // Four records fill positions 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(MapRecord(map, 4), nullptr);
  EXPECT_EQ(MapRecord(map, -1), nullptr);

  // Texts longer than the record's capacities are kept cut.
  const std::string long_address(2500, 'a');
  const int32_t at = AddMapRecord(map, long_address, std::string(300, 'n'));
  EXPECT_EQ(MapRecord(map, at)->address.size(), 1999u);
  EXPECT_EQ(MapRecord(map, at)->local_name.size(), 259u);
  EXPECT_EQ(FindByAddress(map, long_address.substr(0, 1999)), at);
  // Only the stored text is cut, not the key of a lookup: the 2500 characters are compared whole
  // with the 1999 kept ones and miss.
  EXPECT_EQ(FindByAddress(map, long_address), -1);
}

TEST(UrlMap, IndexAgreesWithLinearScan) {
  // The fixed seed gives the same sequence in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  UrlMap map = NewUrlMap();
  // Tails of one to three out of six bytes allow 6 + 36 + 216 = 258 different ones, so 400 records
  // are bound to repeat keys and test that the first wins. 0xE4 and 0xC4 differ only by 0x20 but
  // are not ASCII letters, so they must stay apart.
  const auto random_key = [&rng] {
    std::string s = rng() % 2 ? "http://h/" : "HTTP://H/";
    const int n = static_cast<int>(rng() % 3) + 1;
    for (int i = 0; i < n; ++i) s += "aBcD\xe4\xc4"[rng() % 6];
    return s;
  };
  for (int i = 0; i < 400; ++i) {
    const std::string address = random_key();
    // Both prefixes are 9 characters long, so this leaves just the random tail as the name.
    const std::string name = random_key().substr(9);
    ASSERT_EQ(AddMapRecord(map, address, name), i);
    const std::string probe = random_key();
    ASSERT_EQ(FindByAddress(map, probe), LinearFind(map, probe, false)) << probe;
    ASSERT_EQ(FindByLocalName(map, probe.substr(9)), LinearFind(map, probe.substr(9), true)) << probe;
  }
  // The index views the records' own strings: a moved map still finds them.
  UrlMap moved = std::move(map);
  // Moving the map moves pointers to the records, not the records. The views therefore stay good
  // even for short texts that a string keeps inside itself.
  for (const auto& record : moved.records.items) {
    ASSERT_EQ(FindByAddress(moved, record->address), LinearFind(moved, record->address, false));
    ASSERT_EQ(FindByLocalName(moved, record->local_name), LinearFind(moved, record->local_name, true));
  }
}

TEST_F(UrlMapFile, SavesAndLoadsRecordsInOrder) {
  UrlMap empty = NewUrlMap();
  ASSERT_TRUE(SaveUrlMap(empty, path_));
  // An empty map is only its 16-bit count of zero, since neither block is written without
  // something to hold.
  EXPECT_EQ(ReadAll(path_), std::string(2, '\0'));

  UrlMap map = NewUrlMap();
  AddMapRecord(map, "http://h/", "index.htm");
  AddMapRecord(map, "http://h/a b.gif", "a_b.gif");
  // An empty address is a valid record; only local names are vetted on loading.
  AddMapRecord(map, "", "z");
  // A fixed stamp replaces the one taken from the clock, so its bytes can be spelled out below.
  MapRecord(map, 1)->created = FileStamp{31, 12, 1999, 23, 59, 58};
  ASSERT_TRUE(SaveUrlMap(map, path_));
  const std::string bytes = ReadAll(path_);
  const std::string want_start = std::string("\x03\x00\x09\x00", 4) + "http://h/" + std::string("\x09\x00", 2) +
                                 "index.htm";
  EXPECT_EQ(bytes.substr(0, want_start.size()), want_start);
  // The count takes 2 bytes and the first record 2 + 9 + 2 + 9 + 8 = 30, so the second record
  // starts at 32.
  const std::size_t second = 2 + (2 + 9 + 2 + 9 + 8);
  // The stamp follows a 16-byte address and a 7-byte name, each with its length, at offset 59. The
  // year 1999 is 0x07CF, stored low byte first as cf 07, and the last byte is the reserved zero.
  EXPECT_EQ(bytes.substr(second + 2 + 16 + 2 + 7, 8), std::string("\x1f\x0c\xcf\x07\x17\x3b\x3a\x00", 8));

  UrlMap back = NewUrlMap();
  bool intact = false;
  ASSERT_TRUE(LoadUrlMap(back, path_, &intact));
  EXPECT_TRUE(intact);
  ExpectSameRecords(back, map);
  EXPECT_EQ(FindByAddress(back, "HTTP://H/"), 0);

  // The missing byte is the last record's reserved one. A stamp is taken as 8 bytes or not at all,
  // so that record is dropped and two remain; the load still succeeds because the file could be
  // opened.
  WriteAll(path_, bytes.substr(0, bytes.size() - 1));
  UrlMap cut = NewUrlMap();
  ASSERT_TRUE(LoadUrlMap(cut, path_, &intact));
  EXPECT_FALSE(intact);
  EXPECT_EQ(ListCount(cut.records), 2);
  EXPECT_EQ(FindByLocalName(back, "A_B.GIF"), 1);

  UrlMap missing = NewUrlMap();
  EXPECT_FALSE(LoadUrlMap(missing, dir_ + "/none.bin"));
  EXPECT_FALSE(SaveUrlMap(map, dir_ + "/no/such/dir/file.bin"));
}

TEST_F(UrlMapFile, FullMapRefusesMoreAndRoundTrips) {
  UrlMap map = NewUrlMap();
  for (int32_t i = 0; i < kListLimit; ++i) {
    const std::string n = std::to_string(i);
    // About one address in seven is over 1900 characters long, which puts the file above 4 MB, so
    // LoadUrlMap needs many of its 64 KiB reads to collect it.
    ASSERT_EQ(AddMapRecord(map, "http://h/" + n + std::string(i % 7 == 0 ? 1900 : 10, 'x'), n + ".htm"), i);
  }
  EXPECT_EQ(AddMapRecord(map, "http://h/more", "more.htm"), -1);
  EXPECT_EQ(ListCount(map.records), kListLimit);
  EXPECT_EQ(FindByAddress(map, "http://h/more"), -1);
  EXPECT_EQ(FindByLocalName(map, "16379.htm"), kListLimit - 1);

  ASSERT_TRUE(SaveUrlMap(map, path_));
  UrlMap back = NewUrlMap();
  ASSERT_TRUE(LoadUrlMap(back, path_));
  ExpectSameRecords(back, map);
  EXPECT_EQ(AddMapRecord(back, "http://h/more", "more.htm"), -1);

  // A load into a map that already holds records stops at the limit.
  UrlMap partly = NewUrlMap();
  AddMapRecord(partly, "http://first/", "first.htm");
  // The file's last record no longer fits beside the one already there, so parsing ends early. The
  // result is still true, because it only tells that the file was opened; the optional intact flag
  // would be false.
  EXPECT_TRUE(LoadUrlMap(partly, path_));
  EXPECT_EQ(ListCount(partly.records), kListLimit);
  EXPECT_EQ(FindByAddress(partly, "http://first/"), 0);
}

TEST(UrlMapBytes, DamagedBytesKeepWholeRecords) {
  UrlMap map = NewUrlMap();
  AddMapRecord(map, "http://h/a", "a.htm");
  AddMapRecord(map, "http://h/bb", "bb.htm");
  AddMapRecord(map, "http://h/ccc", "ccc.htm");
  std::string dir = MakeTempDir();
  ASSERT_TRUE(SaveUrlMap(map, dir + "/file.bin"));
  const std::string good = ReadAll(dir + "/file.bin");
  std::system(("rm -rf '" + dir + "'").c_str());
  // The offsets just past each record: 29, 58 and 89.
  const std::size_t ends[] = {2 + 2 + 10 + 2 + 5 + 8, 2 + 2 * (2 + 2 + 8) + 10 + 5 + 11 + 6, good.size()};
  ASSERT_EQ(ends[2], 2 + 3 * 12u + 10 + 5 + 11 + 6 + 12 + 7);

  for (std::size_t cut = 0; cut <= good.size(); ++cut) {
    SCOPED_TRACE(cut);
    UrlMap got = NewUrlMap();
    const bool whole = ParseUrlMapBytes(got, std::string_view(good).substr(0, cut));
    int32_t expect = 0;
    // A record counts only once its last byte is there: a cut at 57 keeps one record, a cut at 58
    // keeps two.
    for (std::size_t e : ends) expect += cut >= e ? 1 : 0;
    EXPECT_EQ(ListCount(got.records), expect);
    // Even a cut exactly between two records is damage, because the count at the front still says
    // three.
    EXPECT_EQ(whole, cut == good.size());
    // The map stays usable.
    EXPECT_EQ(AddMapRecord(got, "http://x/", "x.htm"), expect);
    EXPECT_EQ(FindByAddress(got, "http://x/"), expect);
  }

  struct Patch {
    const char* what;
    std::size_t at;
    std::string bytes;
    int32_t records;
    bool whole;
  };
  // Bad names cost only their own record, while bad lengths end the reading there. With a zero
  // count the old records are taken for a validators block, which is dropped for its wrong magic
  // without making the map less than whole. The limits are passed by one: d0 07 is 2000 and 04 01
  // is 260.
  const Patch patches[] = {
      {"name leaving the directory", ends[0] + 2 + 11 + 2, std::string("../..."), 2, false},
      {"name with a slash", 2 + 2 + 10 + 2, std::string("a/htm"), 2, false},
      {"name of the directory itself", ends[1] + 2 + 12, std::string("\x01\x00.", 3), 2, false},
      {"negative count", 0, std::string("\xff\xff", 2), 0, false},
      {"count above the records", 0, std::string("\x04\x00", 2), 3, false},
      {"count above the limit", 0, std::string("\xff\x7f", 2), 3, false},
      {"zero count", 0, std::string("\x00\x00", 2), 0, true},
      {"negative address length", 2, std::string("\x00\x80", 2), 0, false},
      {"address length past the end", 2, std::string("\xff\x7f", 2), 0, false},
      {"address length above 1999", ends[0], std::string("\xd0\x07", 2), 1, false},
      {"name length above 259", ends[0] + 2 + 11, std::string("\x04\x01", 2), 1, false},
      {"name length into the next record", ends[1] + 2 + 12, std::string("\x20\x00", 2), 2, false},
  };
  for (const Patch& p : patches) {
    SCOPED_TRACE(p.what);
    std::string bad = good;
    // Each patch overwrites as many bytes as it brings, so the offsets worked out from the good
    // file stay right.
    bad.replace(p.at, p.bytes.size(), p.bytes);
    UrlMap got = NewUrlMap();
    EXPECT_EQ(ParseUrlMapBytes(got, bad), p.whole);
    EXPECT_EQ(ListCount(got.records), p.records);
  }
}

// The bytes of a map file holding these (address, local name) records.
std::string MapBytes(const std::vector<std::pair<std::string, std::string>>& records) {
  // Low byte first, as the file has it. The braces build a string of two characters; parentheses
  // would mean a repeat count and a character.
  const auto word = [](std::size_t n) { return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)}; };
  std::string bytes = word(records.size());
  for (const auto& [address, name] : records) {
    // The 8 stamp bytes are 1 January 2000 at midnight (0x07D0 is 2000) and the reserved zero.
    bytes += word(address.size()) + address + word(name.size()) + name + std::string("\x01\x01\xd0\x07\0\0\0\0", 8);
  }
  return bytes;
}

TEST(UrlMapBytes, CraftedNamesAreSkipped) {
  struct Case {
    const char* what;
    std::string name;  // of the middle record, between a.htm and c.htm
    bool kept;
  };
  const Case cases[] = {
      {"plain name", "b.htm", true},
      {"the index page", "main.htm", false},
      {"the map file", "FILE.BIN", false},
      {"the rewrite's temporary file", "links.tmp", false},
      {"line feed", "b\n.htm", false},
      {"carriage return", "b.htm\r", false},
      {"escape sequence", "\x1b[2Jb.htm", false},
      {"delete", "b\x7f.htm", false},
      {"name of the record before", "a.htm", false},
      {"the same in other letter case", "A.HTM", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UrlMap got = NewUrlMap();
    // A refused name makes the result false, yet the third record must still be read, as the
    // checks below show.
    EXPECT_EQ(ParseUrlMapBytes(got, MapBytes({{"http://h/a", "a.htm"}, {"http://h/b", c.name}, {"http://h/c", "c.htm"}})),
              c.kept);
    EXPECT_EQ(ListCount(got.records), c.kept ? 3 : 2);
    EXPECT_EQ(FindByAddress(got, "http://h/a"), 0);
    EXPECT_EQ(FindByAddress(got, "http://h/b") >= 0, c.kept);
    // Its position is 2 or 1 depending on whether the middle record was kept, so only its presence
    // is checked.
    EXPECT_GE(FindByAddress(got, "http://h/c"), 0);
  }
}

TEST_F(UrlMapFile, ARedirectsSecondHolderOfANameGoesIntoTheRedirectBlock) {
  UrlMap map = NewUrlMap();
  AddMapRecord(map, "http://h/old.htm", "old.htm");
  AddMapRecord(map, "http://h/c.gif", "c.gif");
  AddMapRecord(map, "http://h2/new.htm", "OLD.htm");  // as FollowRedirect adds it
  // "OLD.htm" is held by record 0 when case is ignored, so the third record is written as a
  // redirect to file position 0 and not as a record.
  ASSERT_TRUE(SaveUrlMap(map, path_));
  UrlMap back = NewUrlMap();
  bool intact = false;
  ASSERT_TRUE(LoadUrlMap(back, path_, &intact));
  EXPECT_TRUE(intact);
  EXPECT_EQ(ListCount(back.records), 2);
  EXPECT_EQ(FindByAddress(back, "http://h/old.htm"), 0);
  EXPECT_EQ(FindByAddress(back, "http://h2/new.htm"), -1);
  EXPECT_EQ(FindByAddress(back, "http://h/c.gif"), 1);
  EXPECT_EQ(LoadedFinalAddress(back, 0), "http://h2/new.htm");
  EXPECT_EQ(LoadedFinalAddress(back, 1), "");
  EXPECT_EQ(LoadedFinalAddress(back, -1), "");

  // The records come first, as a map without the blocks has them, then an
  // empty validators block: a reader that knows no blocks, or only that one,
  // reads the same map.
  const std::string bytes = ReadAll(path_);
  const std::string no_validators("ORVV\x00\x00", 6);
  // The length 0x17 is 23: a 2-byte count, a 2-byte position, a 2-byte text length and the 17
  // characters of the address.
  const std::string block = std::string("ORVR\x17\x00\x00\x00\x01\x00\x00\x00\x11\x00", 14) + "http://h2/new.htm";
  ASSERT_GT(bytes.size(), no_validators.size() + block.size());
  EXPECT_EQ(bytes.substr(bytes.size() - block.size() - no_validators.size()), no_validators + block);
  const std::string records = bytes.substr(0, bytes.size() - block.size() - no_validators.size());
  UrlMap plain = NewUrlMap();
  AddMapRecord(plain, "http://h/old.htm", "old.htm");
  AddMapRecord(plain, "http://h/c.gif", "c.gif");
  ASSERT_TRUE(SaveUrlMap(plain, path_));
  // Only the sizes are compared, because the records of both maps were stamped from the clock and
  // the seconds may differ.
  EXPECT_EQ(ReadAll(path_).size(), records.size());

  // Damage in or after the records never costs a record it does not hold.
  struct Case {
    const char* what;
    std::string tail;  // after the two records
    const char* final_address;
  };
  // One entry for position 1: an empty Last-Modified, then a 3-byte ETag.
  const std::string validators = std::string("ORVV\x01\x00\x01\x00\x00\x00\x03\x00", 12) + "\"e\"";
  // A redirect block placed straight after the records is read as a validators block with the
  // wrong magic, and reading stops there. The position 7 names none of the two records, and 0x07D6
  // is 2006, that is 6 bytes of head and an address one character too long.
  const Case cases[] = {
      {"after validators", validators + block, "http://h2/new.htm"},
      {"nothing after the records", "", ""},
      {"no validators block before it", block, ""},
      {"a cut head", no_validators + block.substr(0, 6), ""},
      {"a cut block", no_validators + block.substr(0, block.size() - 1), ""},
      {"a length past the end", no_validators + std::string("ORVR\xff\xff\xff\x7f", 8) + block.substr(8), ""},
      {"a redirect of no record",
       no_validators + std::string("ORVR\x17\x00\x00\x00\x01\x00\x07\x00\x11\x00", 14) + "http://h2/new.htm", ""},
      {"an empty address", no_validators + std::string("ORVR\x06\x00\x00\x00\x01\x00\x00\x00\x00\x00", 14), ""},
      {"an address of 2000 characters",
       no_validators + std::string("ORVR\xd6\x07\x00\x00\x01\x00\x00\x00\xd0\x07", 14) + std::string(2000, 'a'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UrlMap got = NewUrlMap();
    // The result speaks for the records alone, so it stays true whatever is wrong with the blocks
    // behind them.
    EXPECT_TRUE(ParseUrlMapBytes(got, records + c.tail));
    EXPECT_EQ(ListCount(got.records), 2);
    EXPECT_EQ(LoadedFinalAddress(got, 0), c.final_address);
  }
}

// An earlier run's map read by this one: every address keeps its name, and
// an address that differs from a known one in the case of its path is a
// resource of its own, with a name that differs in more than letter case.
TEST(UrlMapBytes, EarlierMapsKeepTheirNames) {
  UrlMap map = NewUrlMap();
  ASSERT_TRUE(ParseUrlMapBytes(map, MapBytes({{"http://h/Guide.htm", "Guide.htm"}, {"HTTP://H/x.htm", "x.htm"}})));
  struct Case {
    const char* address;
    int32_t record;
  };
  const Case cases[] = {
      {"http://h/Guide.htm", 0}, {"HTTP://H/Guide.htm", 0}, {"http://h/guide.htm", -1},
      {"http://h/x.htm", 1},     {"http://h/X.htm", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(FindByAddress(map, c.address), c.record);
  }
  // The path differs in case, so this is a new address, but "guide.htm" would clash with
  // "Guide.htm" in the name index and a digit has to set it apart.
  EXPECT_EQ(MakeLocalName(map, "http://h/guide.htm"), "guide0.htm");
}

TEST(LocalBaseDir, FormsAndCreatesTheDirectory) {
  const std::string root = MakeTempDir();
  ASSERT_FALSE(root.empty());
  Preferences prefs;
  Project project;
  project.LocalDir = "unchanged";

  prefs.DownloadDir = root + "/mirror";
  // Only the base name without its extension goes into the directory: "news", not the project's
  // own path.
  LocalDirResult r = GetLocalBaseDir(project, prefs, "/some/where/news.ORV");
  EXPECT_EQ(r.status, LocalDirStatus::kOk);
  EXPECT_EQ(r.drive, 0);
  EXPECT_EQ(project.LocalDir, root + "/mirror/news");
  EXPECT_TRUE(IsDirectory(project.LocalDir));

  prefs.DownloadDir = root + "/slash/";
  r = GetLocalBaseDir(project, prefs, "p.orv");
  EXPECT_EQ(project.LocalDir, root + "/slash/p");

  // Exactly 199 characters fit; one more does not and stores nothing.
  const std::string fill(199 - root.size() - 1 - 4 - 1, 'd');
  // The fill is sized so that root, "/", fill, "/" and "abcd" make 199; a 21-character root takes
  // 172 of it.
  prefs.DownloadDir = root + "/" + fill;
  r = GetLocalBaseDir(project, prefs, "/x/abcd.ORV");
  EXPECT_EQ(r.status, LocalDirStatus::kOk);
  EXPECT_EQ(project.LocalDir.size(), 199u);
  r = GetLocalBaseDir(project, prefs, "/x/abcde.ORV");
  EXPECT_EQ(r.status, LocalDirStatus::kTooLong);
  // A path that is too long returns before LocalDir is assigned, so the value from the call before
  // is still there.
  EXPECT_EQ(project.LocalDir.size(), 199u);
  EXPECT_FALSE(IsDirectory(root + "/" + fill + "/abcde"));

  // A file in the way: the text is kept, the directory is not there.
  WriteAll(root + "/file", "x");
  prefs.DownloadDir = root + "/file";
  r = GetLocalBaseDir(project, prefs, "q.ORV");
  EXPECT_EQ(r.status, LocalDirStatus::kNotCreated);
  EXPECT_EQ(project.LocalDir, root + "/file/q");

  // No base directory: "weblocal" in the current directory.
  char old[4096];
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the temporary root is removed; other tests would otherwise run in a deleted directory.
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(root.c_str()), 0);
  prefs.DownloadDir.clear();
  r = GetLocalBaseDir(project, prefs, "/a/b/site.ORV");
  EXPECT_EQ(r.status, LocalDirStatus::kOk);
  EXPECT_EQ(project.LocalDir, "weblocal/site");
  EXPECT_TRUE(IsDirectory(root + "/weblocal/site"));
  ASSERT_EQ(::chdir(old), 0);
  std::system(("rm -rf '" + root + "'").c_str());
}

// The validators block: written after the classic records only when some
// record has validators, read back by position; any damage drops the whole
// block (with a warning) and keeps every record.
TEST_F(UrlMapFile, ValidatorsBlockRoundTripsAndDamageDropsIt) {
  UrlMap map = NewUrlMap();
  AddMapRecord(map, "http://h/", "index.htm");
  AddMapRecord(map, "http://h/b.gif", "b.gif");
  AddMapRecord(map, "http://h/c.css", "c.css");
  // Validators may be set through the pointer because no index holds views of them, unlike the
  // address and local name.
  MapRecord(map, 0)->last_modified = "Tue, 02 Mar 2004 05:06:07 GMT";
  MapRecord(map, 0)->etag = "\"5e-1\"";
  MapRecord(map, 2)->etag = "W/\"c\"";
  ASSERT_TRUE(SaveUrlMap(map, path_));
  const std::string bytes = ReadAll(path_);

  UrlMap classic = NewUrlMap();
  for (const auto& record : map.records.items) AddMapRecord(classic, record->address, record->local_name);
  // The stamps are copied so that both files can be compared byte for byte up to the block.
  for (int32_t i = 0; i < 3; ++i) MapRecord(classic, i)->created = MapRecord(map, i)->created;
  ASSERT_TRUE(SaveUrlMap(classic, path_));
  const std::string prefix = ReadAll(path_);
  ASSERT_LT(prefix.size(), bytes.size());
  EXPECT_EQ(bytes.substr(0, prefix.size()), prefix) << "the records stay the classic format";
  // Two entries, for records 0 and 2; record 1 has no validators and gets none.
  EXPECT_EQ(bytes.substr(prefix.size(), 6), std::string("ORVV\x02\x00", 6));

  // Parsing clears the warning first, so the old text must be gone after a sound file.
  std::string warning = "stale";
  UrlMap back = NewUrlMap();
  EXPECT_TRUE(ParseUrlMapBytes(back, bytes, &warning));
  EXPECT_EQ(warning, "");
  ExpectSameRecords(back, map);
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(MapRecord(back, i)->last_modified, MapRecord(map, i)->last_modified);
    EXPECT_EQ(MapRecord(back, i)->etag, MapRecord(map, i)->etag);
  }

  // Masking each byte lets 0xFFFF through as ff ff, which the reader takes as a count of -1.
  auto word = [](int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; };
  auto text = [&](const std::string& t) { return word(static_cast<int>(t.size())) + t; };
  struct Case {
    const char* name;
    std::string block;
  } cases[] = {
      {"other magic", "ORVW" + word(0)},
      {"more entries than records", "ORVV" + word(4)},
      {"negative count", "ORVV" + word(0xFFFF)},
      {"position past the records", "ORVV" + word(1) + word(3) + text("") + text("e")},
      {"positions not rising", "ORVV" + word(2) + word(1) + text("") + text("e") + word(1) + text("") + text("f")},
      {"a control character", "ORVV" + word(1) + word(0) + text("a\nb") + text("")},
      {"a text too long", "ORVV" + word(1) + word(0) + text(std::string(200, 'x')) + text("")},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  const std::string block = bytes.substr(prefix.size());
  // Cutting starts at 1 because no bytes at all simply means no block, which is valid and gives no
  // warning.
  for (std::size_t cut = 1; cut < block.size(); ++cut) all.push_back({"cut short", block.substr(0, cut)});
  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.block.size()));
    UrlMap got = NewUrlMap();
    EXPECT_TRUE(ParseUrlMapBytes(got, prefix + c.block, &warning));
    EXPECT_NE(warning.find("damaged"), std::string::npos) << warning;
    ExpectSameRecords(got, map);
    // Entries read before the damage must not show either: they are gathered apart and handed to
    // the records only once the block has been read to its end.
    for (const auto& record : got.records.items) EXPECT_EQ(record->last_modified + record->etag, "");
  }
}

}  // namespace
}  // namespace orv
