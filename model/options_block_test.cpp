/*
 * Checks the options block, which is a signature, a 16-bit pair count and length-prefixed names
 * and values, and the two option sets that are stored as such pairs. The first tests assemble
 * block bytes with Block and Pair and hold the parser, the formatter and the record-file functions
 * to them. The later ones work on the project and user settings, from single text values up to
 * whole pair lists. The last one compares the option tables with the help pages on disk and needs
 * the source directory in the environment. No state is shared between tests.
 */
#include "model/options_block.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/record_file.h"
#include "tests/support/file_bytes.h"

namespace orv {
namespace {

using test::Le16;
using test::Text;

// `count` is written as given and not compared with `pairs`, so a test can announce more pairs
// than it supplies. Block(1, Pair("a", "b")) is 12 bytes: 4 of signature, 2 of count, then 3 for
// each text (a 2-byte length and one character).
std::string Block(int count, const std::string& pairs) { return "ORVX" + Le16(count) + pairs; }
std::string Pair(const std::string& name, const std::string& value) { return Text(name) + Text(value); }

TEST(OptionsBlock, ParsesWholeBlocksAndRefusesDamagedOnes) {
  using S = OptionsBlockStatus;
  struct Case {
    const char* name;
    std::string bytes;
    S want;
    // Size of the output list afterwards; 0 for absent and damaged blocks too.
    std::size_t pairs;
  };
  // Names n0 to n63 fill a block exactly to its limit. The "count above 64" case adds n64, so it
  // holds every pair it announces and only the limit can refuse it.
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += Pair("n" + std::to_string(i), "v");
  // Bytes that do not start with the signature mean that there is no block, which is not an error;
  // once the signature is there, every fault makes the whole block damaged. Limits are tested on
  // both sides: 64 and 65 pairs, values of 199 and 200 characters.
  const Case cases[] = {
      {"nothing follows", "", S::kAbsent, 0},
      {"other bytes follow", "extra", S::kAbsent, 0},
      {"other bytes starting like it", "ORVY" + Le16(0), S::kAbsent, 0},
      {"empty block", Block(0, ""), S::kOk, 0},
      {"one pair", Block(1, Pair("robots", "off")), S::kOk, 1},
      {"bytes after the block are ignored", Block(1, Pair("a", "")) + "tail", S::kOk, 1},
      {"64 pairs", Block(64, sixty_four), S::kOk, 64},
      {"count above 64", Block(65, sixty_four + Pair("n64", "v")), S::kDamaged, 0},
      {"count of 65535", Block(0xFFFF, sixty_four), S::kDamaged, 0},
      {"count beyond the pairs", Block(2, Pair("a", "b")), S::kDamaged, 0},
      {"value of 199 characters", Block(1, Pair("a", std::string(199, 'v'))), S::kOk, 1},
      {"value of 200 characters", Block(1, Pair("a", std::string(200, 'v'))), S::kDamaged, 0},
      {"name of 200 characters", Block(1, Pair(std::string(200, 'n'), "v")), S::kDamaged, 0},
      {"negative length", Block(1, Le16(0xFFFF) + "a" + Text("v")), S::kDamaged, 0},
      {"length beyond the end", Block(1, Le16(5) + "ab"), S::kDamaged, 0},
      {"control character", Block(1, Pair("a", "x\ny")), S::kDamaged, 0},
      {"byte above 0x7E", Block(1, Pair("a", "caf\xE9")), S::kDamaged, 0},
      {"empty name", Block(1, Pair("", "v")), S::kDamaged, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A leftover pair shows that the list is emptied on every outcome, also when no block is
    // found.
    std::vector<NamedText> pairs{{"stale", "x"}};
    std::string problem;
    EXPECT_EQ(ParseOptionsBlock(c.bytes, pairs, &problem), c.want);
    EXPECT_EQ(pairs.size(), c.pairs);
    // Only damage is worth a message; an absent block leaves `problem` empty.
    EXPECT_EQ(problem.empty(), c.want != S::kDamaged);
  }
}

TEST(OptionsBlock, EveryCutOfABlockIsDamaged) {
  // The block is 31 bytes: 6 of header, 12 for the first pair, 13 for the second. A cut at 18 ends
  // cleanly after the first pair, yet no pair may be handed out. Cuts of 1 to 3 bytes hold only
  // part of the signature and still count as damaged.
  const std::string block = Block(2, Pair("https", "off") + Pair("later", "kept"));
  // Starts at 1 because zero bytes are an absent block, not a damaged one.
  for (std::size_t n = 1; n < block.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<NamedText> pairs;
    std::string problem;
    EXPECT_EQ(ParseOptionsBlock(block.substr(0, n), pairs, &problem), OptionsBlockStatus::kDamaged);
    EXPECT_TRUE(pairs.empty());
  }
}

TEST(OptionsBlock, FormatWritesWhatParseReads) {
  // No pairs give no bytes at all, rather than a block with a count of 0.
  EXPECT_EQ(FormatOptionsBlock({}), "");
  // The empty value is deliberate: a value may be empty, a name may not.
  const std::vector<NamedText> pairs = {{"https", "off"}, {"x-future", ""}, {"delay", "250"}};
  const std::string bytes = FormatOptionsBlock(pairs);
  EXPECT_EQ(bytes, Block(3, Pair("https", "off") + Pair("x-future", "") + Pair("delay", "250")));
  std::vector<NamedText> back;
  ASSERT_EQ(ParseOptionsBlock(bytes, back, nullptr), OptionsBlockStatus::kOk);
  EXPECT_EQ(back, pairs);

  // Pairs the reader would refuse are left out; no more than 64 are written.
  std::vector<NamedText> many = {{"", "nameless"}, {"bad", "tab\there"}, {"long", std::string(200, 'x')}};
  // With the three refused pairs in front, 73 are offered. The refused ones must not use up places
  // among the 64, so the last one written is n63 and not n60.
  for (int i = 0; i < 70; ++i) many.push_back({"n" + std::to_string(i), "v"});
  ASSERT_EQ(ParseOptionsBlock(FormatOptionsBlock(many), back, nullptr), OptionsBlockStatus::kOk);
  ASSERT_EQ(back.size(), 64u);
  EXPECT_EQ(back.front().Name, "n0");
  EXPECT_EQ(back.back().Name, "n63");
}

TEST(OptionsBlock, ReadsFromAFileAfterTheClassicFields) {
  const std::string block = Block(1, Pair("a", "b"));
  auto file = RfOpenBytes("classic" + block);
  // Exactly the length of "classic"; reading it leaves the file positioned at the block's first
  // byte.
  char classic[7];
  ASSERT_TRUE(RfReadBytes(*file, classic, 7));
  std::vector<NamedText> pairs;
  ASSERT_EQ(ReadOptionsBlock(*file, pairs, nullptr), OptionsBlockStatus::kOk);
  EXPECT_EQ(pairs, (std::vector<NamedText>{{"a", "b"}}));

  auto writer = RfOpenMemoryWriter();
  // The empty list must add nothing, or the bytes taken below would hold more than the one block.
  WriteOptionsBlock(*writer, {});
  WriteOptionsBlock(*writer, pairs);
  EXPECT_EQ(RfTakeBytes(*writer), block);
}

TEST(ProjectOptions, EachOptionSetsAndFormats) {
  struct Case {
    const char* name;
    const char* value;
    bool ok;
    const char* stored;  // the text form afterwards; "" when refused
  };
  // Switch values are accepted in either case and stored in lower case, while option names must
  // match exactly ("HTTPS" is refused). Numbers are plain digits within 1 to 32 for connections
  // and 0 to 600000 for delay. The value of twenty nines does not fit 64 bits and must be refused,
  // not wrapped into range.
  const Case cases[] = {
      {"https", "off", true, "off"},
      {"requisites", "OFF", true, "off"},
      {"offline-links", "off", true, "off"},
      {"shortest-levels", "off", true, "off"},
      {"keep-alive", "off", true, "off"},
      {"robots", "off", true, "off"},
      {"robots", "on", true, "on"},
      {"robots", "no", false, ""},
      {"robots", "", false, ""},
      {"connections", "1", true, "1"},
      {"connections", "32", true, "32"},
      {"connections", "0", false, ""},
      {"connections", "33", false, ""},
      {"connections", "+4", false, ""},
      {"connections", " 4", false, ""},
      {"connections", "99999999999999999999", false, ""},
      {"delay", "0", true, "0"},
      {"delay", "600000", true, "600000"},
      {"delay", "600001", false, ""},
      {"delay", "1.5", false, ""},
      {"delay", "-1", false, ""},
      {"no-such-option", "on", false, ""},
      {"HTTPS", "off", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    ProjectOptions options;
    std::string error;
    EXPECT_EQ(SetProjectOption(options, c.name, c.value, &error), c.ok);
    EXPECT_EQ(error.empty(), c.ok);
    if (c.ok) {
      EXPECT_EQ(ProjectOptionValue(options, c.name), c.stored);
    } else {
      EXPECT_EQ(options, ProjectOptions{});  // a refused value changes nothing
    }
  }
}

TEST(ProjectOptions, DefaultsAreOnAndWriteNoPairs) {
  const ProjectOptions defaults;
  for (const OptionInfo& row : ProjectOptionTable()) {
    SCOPED_TRACE(std::string(row.name));
    const std::string value = ProjectOptionValue(defaults, row.name);
    // Only switches share one default text, so other kinds are not compared here.
    if (row.kind == OptionKind::kSwitch) {
      EXPECT_EQ(value, "on");
    }
    EXPECT_FALSE(row.help.empty());
    EXPECT_FALSE(row.control.empty());
    // Compares addresses: the lookup must return this very row, which also fails if two rows carry
    // the same name.
    EXPECT_EQ(FindOption(ProjectOptionTable(), row.name), &row);
  }
  EXPECT_TRUE(ProjectOptionPairs(defaults).empty());
  EXPECT_TRUE(UserSettingPairs(UserSettings{}).empty());
  EXPECT_EQ(ProjectOptionValue(defaults, "unknown"), "");
}

TEST(ProjectOptions, PairsKeepUnknownNamesInTheirOrder) {
  // Five pairs go in and four come out, since the two delays become one. The unknown names stand
  // between known ones to show that only their order among themselves is kept.
  const std::vector<NamedText> stored = {
      {"zeta", "1"}, {"delay", "100"}, {"alpha", "two words"}, {"delay", "250"}, {"https", "off"}};
  ProjectOptions options;
  ASSERT_TRUE(ProjectOptionsFromPairs(stored, options, nullptr));
  EXPECT_FALSE(options.Https);
  EXPECT_EQ(options.DelayMs, 250u);  // the last of a repeated name wins
  EXPECT_EQ(options.Unknown, (std::vector<NamedText>{{"zeta", "1"}, {"alpha", "two words"}}));
  // Known ones in table order first, then the unknown ones unchanged.
  EXPECT_EQ(ProjectOptionPairs(options),
            (std::vector<NamedText>{{"https", "off"}, {"delay", "250"}, {"zeta", "1"}, {"alpha", "two words"}}));
}

TEST(ProjectOptions, ABadStoredValueGivesTheDefaults) {
  ProjectOptions options;
  // Moved off its default first, so that the failing call has to reset the record and not merely
  // leave it alone.
  options.Robots = false;
  std::string problem;
  // The bad value comes last (99 is above the limit of 32), after a valid "https" and an unknown
  // name; neither of those may survive in the result.
  EXPECT_FALSE(ProjectOptionsFromPairs({{"https", "off"}, {"x", "y"}, {"connections", "99"}}, options, &problem));
  EXPECT_EQ(options, ProjectOptions{});
  EXPECT_NE(problem.find("connections"), std::string::npos);
}

TEST(UserSettings, CaFileAndInsecure) {
  struct Case {
    const char* name;
    std::string value;
    bool ok;
  };
  const Case cases[] = {
      {"ca-file", "/etc/ssl/extra.pem", true},
      {"ca-file", "", true},
      {"ca-file", std::string(199, 'p'), true},
      {"ca-file", std::string(200, 'p'), false},
      {"ca-file", "new\nline", false},
      {"insecure", "on", true},
      {"insecure", "maybe", false},
      {"connections", "4", false},  // a project option, not a per-user one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    UserSettings settings;
    std::string error;
    EXPECT_EQ(SetUserSetting(settings, c.name, c.value, &error), c.ok);
    if (c.ok) {
      // Holds because the accepted values above are already in their stored spelling.
      EXPECT_EQ(UserSettingValue(settings, c.name), c.value);
    } else {
      EXPECT_EQ(settings, UserSettings{});
    }
  }
  UserSettings settings;
  settings.CaFile = "/ca.pem";
  settings.AcceptInvalidCerts = true;
  settings.Unknown = {{"later", "x"}};
  UserSettings back;
  ASSERT_TRUE(UserSettingsFromPairs(UserSettingPairs(settings), back, nullptr));
  EXPECT_EQ(back, settings);
}

// The help pages carry a line for every option, with the table's words.
TEST(ProjectOptions, HelpPagesDescribeEveryOption) {
  // A missing variable fails the test instead of skipping it, so the test run has to set it.
  const char* source = std::getenv("ORVALE_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  struct Case {
    std::span<const OptionInfo> table;
    const char* page;
  };
  for (const Case& c : {Case{ProjectOptionTable(), "topic1206.html"}, Case{UserSettingTable(), "topic1300.html"}}) {
    const std::string html = test::Slurp(std::string(source) + "/resources/help/" + c.page);
    ASSERT_FALSE(html.empty()) << c.page;
    for (const OptionInfo& row : c.table) {
      SCOPED_TRACE(std::string(row.name));
      // The page must quote the table's help text word for word, followed by a full stop; a
      // changed help text therefore needs the same change in the page.
      EXPECT_NE(html.find("<code>" + std::string(row.name) + "</code>): " + std::string(row.help) + "."),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace orv
