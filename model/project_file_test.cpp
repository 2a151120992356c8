/*
 * Checks the project file reader and writer by building expected files byte by byte and comparing
 * whole strings, so a change in layout shows up as well as a lost value. The first tests work on
 * bytes in memory, through ParseProjectBytes and SerializeProject; those on the ProjectFileOnDisk
 * fixture go through real files and, at the end, through ProgramState. Two kinds of damage are
 * kept apart: a fault in the classic fields fails the load and leaves an empty project, while a
 * fault in the options block after them still loads the entries, with default options and a
 * warning.
 */
#include "model/project_file.h"

#include <gtest/gtest.h>

#include "tests/support/file_bytes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/configured_texts.h"
#include "model/project_options.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

using test::Bytes;
using test::Le16;
using test::Text;
// Fifteen bytes long; the tests that patch offset 15 or read offset 21 depend on that.
const std::string& kSignature = test::kProjectSignature;
// Seven bytes: a reserved byte, two reserved words and DaysUpdate, which is 10 here.
const std::string& kTrailer = test::kProjectTrailer;

// The bytes of an entry record as the table lays them out.
std::string EntryRecord(const std::string& url) { return test::DefaultEntryRecord(url); }

// A file with non-zero values in every reserved field and every text used.
std::string RichFile() {
  // The word after the signature is CurrentEntry. It is 1, which is valid because two entries
  // follow, so a load has no reason to change it.
  std::string f = kSignature + Le16(1) + Text("project description") + Text("C:\\local");
  f += Le16(2);
  for (int i = 0; i < 2; ++i) {
    // Reserved1, then the twenty bytes of Reserved2. Adding i gives the two entries different
    // bytes, so mixing them up would show.
    f += Bytes({0xE1 + i});
    for (int k = 0; k < 20; ++k) f.push_back(static_cast<char>(0x40 + k + i));
    f += Text("rt1-" + std::to_string(i)) + Text("http://site" + std::to_string(i) + ".example/") +
         Text("desc") + Text("*.html") + Text("*.zip") + Text("rt2") + Text("rt3");
    // The thirteen single bytes that end a record. The ninth is MaxLevels (17, then 18), the tenth
    // Reserved3 and the last Reserved4.
    f += Bytes({i, 1, 0, 1, 0, 1, 0, 1, 17 + i, 0x33, 1, i, 0xF4});
  }
  // The trailer with its reserved byte and both reserved words filled, and a DaysUpdate of 30 in
  // place of the default 10.
  f += Bytes({0x5A}) + Le16(0xBEEF) + Le16(0x1234) + Le16(30);
  return f;
}

TEST(ProjectFile, NewProjectIsTheThirtyByteExample) {
  auto p = NewProject();
  // 15 bytes of signature, 8 zero bytes (CurrentEntry, two empty text lengths, the entry count)
  // and 7 of trailer make 30.
  const std::string want = kSignature + std::string(8, '\0') + kTrailer;
  ASSERT_EQ(want.size(), 30u);
  EXPECT_EQ(SerializeProject(*p), want);
  auto back = NewProject();
  ASSERT_TRUE(ParseProjectBytes(want, *back));
  EXPECT_EQ(ListCount(back->Entries), 0);
  EXPECT_EQ(back->DaysUpdate, 10);
}

TEST(ProjectFile, OneEntryIsTheEightyEightByteExample) {
  auto p = NewProject();
  ListAppend(p->Entries, NewEntryFromAddress("http://a.b"));
  // The six zero bytes are CurrentEntry and the lengths of the two empty project texts. The record
  // takes 1 + 20 reserved bytes, seven length words (14), the 10 characters of the address and 13
  // single bytes, which is 58; the file is then 15 + 6 + 2 + 58 + 7 = 88.
  const std::string want = kSignature + std::string(6, '\0') + Le16(1) + EntryRecord("http://a.b") + kTrailer;
  ASSERT_EQ(want.size(), 88u);
  ASSERT_EQ(EntryRecord("http://a.b").size(), 58u);
  EXPECT_EQ(SerializeProject(*p), want);

  auto back = NewProject();
  ASSERT_TRUE(ParseProjectBytes(want, *back));
  ASSERT_EQ(ListCount(back->Entries), 1);
  const Entry& e = *ListGet(back->Entries, 0);
  EXPECT_EQ(e.Url, "http://a.b");
  EXPECT_EQ(e.Enabled, 1);
  EXPECT_EQ(e.MaxLevels, 1);
  // Joining the flags with | lets one comparison with 0 cover them all.
  EXPECT_EQ(e.Images | e.Audio | e.Video | e.Java | e.ActiveX | e.Plugins | e.Other | e.External | e.SameDir, 0);
  EXPECT_EQ(e.Description + e.IncludeLinks + e.ExcludeLinks + e.ReservedText1, "");
}

TEST(ProjectFile, EveryFieldReservedOnesIncludedSurvivesReadAndWrite) {
  const std::string file = RichFile();
  auto p = NewProject();
  ASSERT_TRUE(ParseProjectBytes(file, *p));
  // Comparing the whole output covers every field at once; the single checks below show that
  // values also land in the right members, which a reader and writer with the same mix-up would
  // hide.
  EXPECT_EQ(SerializeProject(*p), file);
  EXPECT_EQ(p->CurrentEntry, 1);
  EXPECT_EQ(p->Reserved2, 0xBEEF);
  EXPECT_EQ(p->DaysUpdate, 30);
  const Entry& e = *ListGet(p->Entries, 1);
  EXPECT_EQ(e.Reserved1, 0xE2);
  EXPECT_EQ(e.Reserved2[19], 0x40 + 19 + 1);
  EXPECT_EQ(e.MaxLevels, 18);
  EXPECT_EQ(e.Reserved3, 0x33);
  EXPECT_EQ(e.Reserved4, 0xF4);
  EXPECT_EQ(e.ExcludeLinks, "*.zip");
  // Bytes after the trailer are ignored.
  auto q = NewProject();
  EXPECT_TRUE(ParseProjectBytes(file + "extra", *q));
  EXPECT_EQ(SerializeProject(*q), file);
}

TEST(ProjectFile, LongestTextsAndTheLargestProject) {
  auto p = NewProject();
  auto e = NewEntryFromAddress("http://x/");
  e->Description = std::string(199, 'd');
  ListAppend(p->Entries, std::move(e));
  std::string bytes = SerializeProject(*p);
  // 0xC7 is 199, the longest text kept, stored as a word with the low byte first.
  EXPECT_NE(bytes.find(Bytes({0xC7, 0x00}) + std::string(199, 'd')), std::string::npos);
  auto back = NewProject();
  ASSERT_TRUE(ParseProjectBytes(bytes, *back));
  EXPECT_EQ(ListGet(back->Entries, 0)->Description, std::string(199, 'd'));

  auto big = NewProject();
  for (int i = 0; i < kListLimit; ++i) ListAppend(big->Entries, NewEntryFromAddress("http://e" + std::to_string(i)));
  bytes = SerializeProject(*big);
  // The entry count sits at offset 21: 15 bytes of signature, then CurrentEntry and two empty text
  // lengths of 2 bytes each. 16380 is 0x3FFC, so FC comes first.
  EXPECT_EQ(bytes.substr(21, 2), Bytes({0xFC, 0x3F}));
  auto all = NewProject();
  ASSERT_TRUE(ParseProjectBytes(bytes, *all));
  ASSERT_EQ(ListCount(all->Entries), kListLimit);
  EXPECT_EQ(ListGet(all->Entries, kListLimit - 1)->Url, "http://e16379");
}

TEST(ProjectFile, EveryTruncationFailsAndLeavesTheProjectEmpty) {
  const std::string file = RichFile();
  // Every cut fails because the file ends with its trailer and has no options block. Late cuts
  // matter most: by then the description and both entries have been in the input, yet none of it
  // may remain in the project.
  for (std::size_t n = 0; n < file.size(); ++n) {
    SCOPED_TRACE(n);
    auto p = NewProject();
    EXPECT_FALSE(ParseProjectBytes(file.substr(0, n), *p));
    EXPECT_EQ(ListCount(p->Entries), 0);
    EXPECT_EQ(p->Description, "");
    EXPECT_EQ(p->CurrentEntry, 0);
    EXPECT_EQ(p->DaysUpdate, 10);
  }
}

TEST(ProjectFile, DamagedLengthsAndCounts) {
  const std::string head = kSignature + Le16(0);
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  // Lengths and counts are signed words, so 0xFFFF stands for -1 and 0x8000 for -32768. The last
  // case is the one that loads: a project description of 200 characters is dropped whole, unlike
  // an entry text, which is cut to 199.
  const Case cases[] = {
      {"no leading 0x1A", std::string("OrvaleProjFile") + std::string(8, '\0') + kTrailer, false},
      {"signature in another case", Bytes({0x1A}) + "orvaleprojfile" + std::string(8, '\0') + kTrailer, false},
      {"empty file", "", false},
      {"garbage", "this is not a project at all, just some text", false},
      {"negative description length", head + Le16(0xFFFF) + Text("") + Le16(0) + kTrailer, false},
      {"negative entry count", head + Text("") + Text("") + Le16(0xFFFF) + kTrailer, false},
      {"count above 16380", head + Text("") + Text("") + Le16(16381) + kTrailer, false},
      {"count of 32767 with one entry", head + Text("") + Text("") + Le16(0x7FFF) + EntryRecord("u") + kTrailer, false},
      {"count larger than the entries", head + Text("") + Text("") + Le16(2) + EntryRecord("u") + kTrailer, false},
      {"negative entry text length",
       head + Text("") + Text("") + Le16(1) + Bytes({0}) + std::string(20, '\0') + Le16(0x8000) + kTrailer, false},
      {"description of 200 characters is emptied",
       head + Text(std::string(200, 'x')) + Text("") + Le16(0) + kTrailer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = NewProject();
    EXPECT_EQ(ParseProjectBytes(c.bytes, *p), c.ok);
    // These hold for the good case too, since its description is emptied and it has no entries.
    EXPECT_EQ(p->Description, "");
    EXPECT_EQ(ListCount(p->Entries), 0);
  }
}

TEST(ProjectFile, OverLongEntryTextKeepsItsFirst199Characters) {
  std::string url(250, 'u');
  std::string f = kSignature + Le16(0) + Text("") + Text("") + Le16(1) + EntryRecord(url) + kTrailer;
  auto p = NewProject();
  ASSERT_TRUE(ParseProjectBytes(f, *p));
  EXPECT_EQ(ListGet(p->Entries, 0)->Url, std::string(199, 'u'));
  // The reader has to step over the other 51 characters of the address; if it stopped after 199,
  // they would be taken for the next fields.
  EXPECT_EQ(ListGet(p->Entries, 0)->MaxLevels, 1);  // the fields after it are in place
  EXPECT_EQ(p->DaysUpdate, 10);
}

// Builds the block by hand: a four-letter mark, the number of pairs as a word, then each name and
// value as a text with its length in front.
std::string OptionsBlock(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string b = "ORVX" + Le16(static_cast<int>(pairs.size()));
  for (const auto& [name, value] : pairs) b += Text(name) + Text(value);
  return b;
}

TEST(ProjectFile, OptionsBlockAfterTheClassicFields) {
  const std::string classic = kSignature + std::string(6, '\0') + Le16(1) + EntryRecord("http://a.b") + kTrailer;
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {{"https", "off"},    {"requisites", "off"}, {"offline-links", "off"},
                        {"shortest-levels", "off"}, {"connections", "1"}, {"keep-alive", "off"},
                        {"robots", "off"},   {"delay", "1500"}};
  // Each value differs from its default, so the block must hold exactly that one pair; a value
  // equal to the default would leave the file classic.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = NewProject();
    ListAppend(p->Entries, NewEntryFromAddress("http://a.b"));
    ASSERT_TRUE(SetProjectOption(p->Options, c.name, c.value, nullptr));
    const std::string bytes = SerializeProject(*p);
    EXPECT_EQ(bytes, classic + OptionsBlock({{c.name, c.value}}));
    auto back = NewProject();
    // The old text shows that a load without trouble clears the warning.
    std::string warning = "stale";
    ASSERT_TRUE(ParseProjectBytes(bytes, *back, &warning));
    EXPECT_EQ(warning, "");
    EXPECT_EQ(back->Options, p->Options);
    EXPECT_EQ(ListCount(back->Entries), 1);
  }

  // Unknown names, and their order, survive a load and a save byte for byte.
  const std::string stored = classic + OptionsBlock({{"x-later", "7"}, {"robots", "off"}, {"a-b", "text with blanks"}});
  // Known names are written first, in table order, so "robots" moves ahead of "x-later"; the
  // unknown names keep their order among themselves.
  auto p = NewProject();
  ASSERT_TRUE(ParseProjectBytes(stored, *p));
  EXPECT_FALSE(p->Options.Robots);
  EXPECT_EQ(SerializeProject(*p), classic + OptionsBlock({{"robots", "off"}, {"x-later", "7"}, {"a-b", "text with blanks"}}));

  // Back to the defaults: the file is classic again.
  p->Options = ProjectOptions{};
  // The fresh record also drops the unknown names. One left in Unknown would be enough to have a
  // block written.
  EXPECT_EQ(SerializeProject(*p), classic);
}

TEST(ProjectFile, ADamagedOptionsBlockGivesTheDefaultsAndAWarning) {
  const std::string classic = kSignature + std::string(6, '\0') + Le16(1) + EntryRecord("http://a.b") + kTrailer;
  const std::string good = classic + OptionsBlock({{"https", "off"}, {"delay", "20"}});
  std::vector<std::string> damaged;
  // Starts one byte past the classic part, because a cut exactly there is a complete file without
  // a block. The block has 29 bytes, which gives 28 cuts.
  for (std::size_t n = classic.size() + 1; n < good.size(); ++n) damaged.push_back(good.substr(0, n));
  damaged.push_back(classic + "ORVX" + Le16(65));
  damaged.push_back(classic + OptionsBlock({{"https", std::string(200, 'x')}}));
  // Well formed, but 0 is below the least value that "connections" accepts.
  damaged.push_back(classic + OptionsBlock({{"connections", "0"}}));
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(bytes.size() - classic.size());
    auto p = NewProject();
    std::string warning;
    ASSERT_TRUE(ParseProjectBytes(bytes, *p, &warning));
    EXPECT_NE(warning, "");
    EXPECT_EQ(warning.find('\n'), std::string::npos);
    // Holds even where the cut falls in the second pair and "https" was already complete: no part
    // of a damaged block is applied.
    EXPECT_EQ(p->Options, ProjectOptions{});
    ASSERT_EQ(ListCount(p->Entries), 1);
    EXPECT_EQ(ListGet(p->Entries, 0)->Url, "http://a.b");
  }
}

class ProjectFileOnDisk : public test::TempDirTest {};

TEST_F(ProjectFileOnDisk, OptionsSurviveSaveAndLoad) {
  ProgramState state;
  ASSERT_TRUE(SetProjectOption(state.CurrentProject->Options, "connections", "3", nullptr));
  state.CurrentProject->Options.Unknown.push_back({"x-later", "on"});
  state.CurrentProjectPath = Path("p.orv");
  ASSERT_TRUE(SaveProject(state));
  // Copied before the load, which fills the project anew from the file.
  const ProjectOptions saved = state.CurrentProject->Options;
  std::string warning = "stale";
  ASSERT_TRUE(LoadProject(state, &warning));
  EXPECT_EQ(warning, "");
  EXPECT_EQ(state.CurrentProject->Options, saved);

  std::ofstream(Path("p.orv"), std::ios::binary | std::ios::app) << "ORV";  // a cut block after the first one is ignored
  ASSERT_TRUE(LoadProject(state, &warning));
  EXPECT_EQ(warning, "");
  // The block announces one pair and ends there. The load still succeeds, and only the warning
  // tells of the damage.
  std::ofstream(Path("cut.orv"), std::ios::binary) << kSignature + std::string(8, '\0') + kTrailer + "ORVX" + Le16(1);
  state.CurrentProjectPath = Path("cut.orv");
  ASSERT_TRUE(LoadProject(state, &warning));
  EXPECT_NE(warning, "");
  EXPECT_EQ(state.CurrentProject->Options, ProjectOptions{});
}

TEST_F(ProjectFileOnDisk, ReadStatusTellsWhatIsWrong) {
  std::ofstream(Path("garbage.orv"), std::ios::binary) << "garbage";
  // Forty bytes hold the whole signature, so the file counts as a damaged project and not as a
  // foreign file. The cut falls right after the length of the local directory: 15 + 2 + 21 + 2.
  std::ofstream(Path("cut.orv"), std::ios::binary) << RichFile().substr(0, 40);
  std::ofstream(Path("good.orv"), std::ios::binary) << RichFile();
  struct Case {
    const char* name;
    ProjectReadStatus want;
  };
  const Case cases[] = {{"missing.orv", ProjectReadStatus::kCannotOpen},
                        {"garbage.orv", ProjectReadStatus::kNotProject},
                        {"cut.orv", ProjectReadStatus::kDamaged},
                        {"good.orv", ProjectReadStatus::kOk}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = NewProject();
    EXPECT_EQ(ReadProjectFileStatus(Path(c.name), *p), c.want);
  }
  auto p = NewProject();
  EXPECT_FALSE(ReadProjectFile("", *p));
}

TEST_F(ProjectFileOnDisk, WriteReplacesTheFileWhole) {
  const std::string path = Path("p.orv");
  auto p = NewProject();
  ASSERT_TRUE(ParseProjectBytes(RichFile(), *p));
  ASSERT_TRUE(WriteProjectFile(path, *p));
  EXPECT_EQ(Slurp(path), RichFile());
  auto empty = NewProject();
  ASSERT_TRUE(WriteProjectFile(path, *empty));
  // A shorter project over a longer file must leave no old bytes behind the new trailer.
  EXPECT_EQ(Slurp(path).size(), 30u);
  EXPECT_FALSE(WriteProjectFile(Path("no/such/dir/p.orv"), *empty));
}

// Filled by RecordStatus and shared by the calls, so it is cleared before each call whose messages
// are checked.
std::vector<std::string> g_status;
void RecordStatus(const std::string& text) { g_status.push_back(text); }

TEST_F(ProjectFileOnDisk, LoadAndSaveFollowTheProgramState) {
  ProgramState state;
  const StatusSink sink = RecordStatus;
  state.Prefs.LastProject = "before";

  // A failed load leaves an empty project and LastProject as it was.
  state.CurrentProjectPath = Path("missing.orv");
  // The entry and the modified mark are there so that the failed load has something to clear.
  AddEntryAfterCurrent(*state.CurrentProject, NewEntryFromAddress("u"));
  state.ProjectModified = true;
  g_status.clear();
  EXPECT_FALSE(LoadProject(state, nullptr, sink));
  EXPECT_EQ(ListCount(state.CurrentProject->Entries), 0);
  EXPECT_FALSE(state.ProjectModified);
  EXPECT_EQ(state.Prefs.LastProject, "before");
  EXPECT_EQ(g_status, (std::vector<std::string>{ConfiguredText(TextId::kStatusLoading),
                                                ConfiguredText(TextId::kStatusIdle)}));

  // A save into a missing directory fails and keeps the project marked.
  state.CurrentProjectPath = Path("nowhere/p.orv");
  // Set again because the failed load above cleared it.
  state.ProjectModified = true;
  EXPECT_FALSE(SaveProject(state, sink));
  EXPECT_TRUE(state.ProjectModified);
  EXPECT_EQ(state.Prefs.LastProject, "before");

  // A stored CurrentEntry beyond the entries is brought back on load.
  std::string f = RichFile();
  // Low byte of CurrentEntry, the first byte after the signature. It goes from 1 to 9, and with
  // two entries the load brings it back to the last index, 1.
  f[15] = 9;
  std::ofstream(Path("p.orv"), std::ios::binary) << f;
  state.CurrentProjectPath = Path("p.orv");
  EXPECT_TRUE(LoadProject(state, nullptr, sink));
  EXPECT_EQ(state.Prefs.LastProject, Path("p.orv"));
  EXPECT_EQ(state.CurrentProject->CurrentEntry, 1);
  EXPECT_EQ(ListCount(state.CurrentProject->Entries), 2);

  state.CurrentProjectPath = Path("q.orv");
  state.ProjectModified = true;
  g_status.clear();
  EXPECT_TRUE(SaveProject(state, sink));
  EXPECT_FALSE(state.ProjectModified);
  EXPECT_EQ(state.Prefs.LastProject, Path("q.orv"));
  EXPECT_EQ(g_status.front(), ConfiguredText(TextId::kStatusSaving));
}

}  // namespace
}  // namespace orv
