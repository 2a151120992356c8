/*
 * Checks the edits on a project in memory: adding, deleting, replacing, finding and copying
 * entries. The tests look at the return value together with the list order and CurrentEntry, since
 * an edit can move the current position as well as the entries. Refused edits get the same
 * attention: the list must stay as it was, and an entry that was not taken must still belong to
 * the caller.
 */
#include "model/project.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/program_state.h"

namespace orv {
namespace {

// Gives the addresses in list order, so one comparison checks both content and position.
std::vector<std::string> Urls(const Project& p) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < ListCount(p.Entries); ++i) out.push_back(ListGet(p.Entries, i)->Url);
  return out;
}

TEST(Project, NewProjectHasTheDefaults) {
  auto p = NewProject();
  EXPECT_EQ(ListCount(p->Entries), 0);
  EXPECT_EQ(p->Entries.capacity, 20);
  EXPECT_EQ(p->Entries.growth, 5);
  EXPECT_EQ(p->CurrentEntry, 0);
  EXPECT_EQ(p->Description, "");
  EXPECT_EQ(p->LocalDir, "");
  EXPECT_EQ(p->DaysUpdate, 10);
  // The joined value is 0 only if all three reserved fields are 0.
  EXPECT_EQ(p->Reserved1 | p->Reserved2 | p->Reserved3, 0);
  FreeProject(p);
  // Freeing also clears the caller's pointer, which is what makes the second call harmless.
  EXPECT_EQ(p, nullptr);
  FreeProject(p);  // a null project is ignored
}

TEST(Project, NewEntryDefaults) {
  auto e = NewEntryFromAddress("http://a.example/");
  EXPECT_EQ(e->Url, "http://a.example/");
  EXPECT_EQ(e->Enabled, 1);
  EXPECT_EQ(e->MaxLevels, 1);
  for (uint8_t v : {e->Images, e->Audio, e->Video, e->Java, e->ActiveX, e->Plugins, e->Other,
                    e->External, e->SameDir, e->Reserved1, e->Reserved3, e->Reserved4}) {
    EXPECT_EQ(v, 0);
  }
  for (uint8_t b : e->Reserved2) EXPECT_EQ(b, 0);
  for (const std::string* t : {&e->ReservedText1, &e->Description, &e->IncludeLinks,
                               &e->ExcludeLinks, &e->ReservedText2, &e->ReservedText3, &e->EffectiveHost}) {
    EXPECT_EQ(*t, "");
  }
  // A scratch entry has the same defaults but no address.
  auto s = NewScratchEntry();
  EXPECT_EQ(s->Enabled, 1);
  EXPECT_EQ(s->MaxLevels, 1);
  EXPECT_EQ(s->Url, "");
}

TEST(Project, AddGoesAfterTheCurrentEntry) {
  struct Step {
    int current_before;  // -1: leave as it is
    const char* url;
    int32_t index;
    uint16_t current_after;
    std::vector<std::string> urls;
  };
  const Step steps[] = {
      {-1, "a", 0, 0, {"a"}},                 // empty project: index 0, current stays 0
      {-1, "b", 1, 1, {"a", "b"}},            // then after it, and it becomes current
      {-1, "c", 2, 2, {"a", "b", "c"}},
      {0, "d", 1, 1, {"a", "d", "b", "c"}},   // between the first and the old second
      {3, "e", 4, 4, {"a", "d", "b", "c", "e"}},
      {900, "f", 5, 5, {"a", "d", "b", "c", "e", "f"}},  // a current beyond the list adds last
  };
  // One project serves all steps, so each starts from the list the step before it left and their
  // order matters.
  auto p = NewProject();
  for (const Step& s : steps) {
    SCOPED_TRACE(s.url);
    // Moves the current entry first where the step asks for it. With 0 the new entry goes to index
    // 1; with 900 in a list of five it goes to the end, index 5.
    if (s.current_before >= 0) p->CurrentEntry = static_cast<uint16_t>(s.current_before);
    EXPECT_EQ(AddEntryAfterCurrent(*p, NewEntryFromAddress(s.url)), s.index);
    EXPECT_EQ(p->CurrentEntry, s.current_after);
    EXPECT_EQ(Urls(*p), s.urls);
  }
}

TEST(Project, DeleteClampsTheCurrentEntry) {
  struct Case {
    int count;
    int32_t index;
    bool deleted;
    int32_t count_after;
    uint16_t current_after;
  };
  // After a delete the current entry is the one that moved into the freed place, or the last one
  // if there is none. Of three entries, deleting index 0 gives 0, index 1 gives 1, and index 2
  // also gives 1, as only two are left.
  const Case cases[] = {
      {3, 2, true, 2, 1}, {3, 0, true, 2, 0}, {3, 1, true, 2, 1}, {1, 0, true, 0, 0},
      {3, 3, false, 3, 7}, {3, -1, false, 3, 7}, {0, 0, false, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " entries, delete " << c.index);
    auto p = NewProject();
    for (int i = 0; i < c.count; ++i) ListAppend(p->Entries, NewEntryFromAddress(std::to_string(i)));
    // The value lies outside every list used here, so it can only survive if the delete did
    // nothing.
    p->CurrentEntry = 7;  // shows whether a refused delete touched it
    EXPECT_EQ(DeleteEntry(*p, c.index), c.deleted);
    EXPECT_EQ(ListCount(p->Entries), c.count_after);
    EXPECT_EQ(p->CurrentEntry, c.current_after);
  }
}

TEST(Project, ReplaceTakesTheSlotOfAnExistingEntryOnly) {
  auto p = NewProject();
  ListAppend(p->Entries, NewEntryFromAddress("a"));
  ListAppend(p->Entries, NewEntryFromAddress("b"));
  EXPECT_TRUE(ReplaceEntry(*p, 1, NewEntryFromAddress("B")));
  auto spare = NewEntryFromAddress("x");
  // std::move only offers the entry. A refused call does not take it, which is why the same
  // pointer can be offered again and still be set at the end.
  EXPECT_FALSE(ReplaceEntry(*p, 2, std::move(spare)));
  EXPECT_FALSE(ReplaceEntry(*p, -1, std::move(spare)));
  EXPECT_TRUE(spare);
  EXPECT_EQ(Urls(*p), (std::vector<std::string>{"a", "B"}));
}

TEST(Project, FindByUrlIgnoresCaseAndOneTrailingSlashAndChangesNothing) {
  auto p = NewProject();
  for (const char* u : {"http://one.example/a", "HTTP://Two.Example/", "http://three.example//", "http://x/"}) {
    ListAppend(p->Entries, NewEntryFromAddress(u));
  }
  const std::vector<std::string> before = Urls(*p);
  struct Case {
    std::string key;
    int32_t want;
  };
  const Case cases[] = {
      {"http://one.example/a", 0},   {"HTTP://ONE.EXAMPLE/A/", 0}, {"http://two.example", 1},
      {"http://two.example/", 1},    {"http://two.example//", -1}, {"http://three.example//", 2},
      {"http://three.example/", -1},  // only one "/" is ignored on each side
      {"http://X", 3},               {"http://one.example", -1},   {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string key = c.key;
    EXPECT_EQ(FindEntryByUrl(*p, key), c.want);
    // The search must leave the key as it was, and the stored addresses too.
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(Urls(*p), before);
  }
  auto empty = NewProject();
  EXPECT_EQ(FindEntryByUrl(*empty, "http://a/"), -1);
}

TEST(Project, CloneAndCopyKeepEveryFieldButTheEffectiveHost) {
  auto e = NewEntryFromAddress("http://a/");
  e->Reserved1 = 0xA1;
  // Every byte gets its own value, so a partial or shifted copy would show.
  for (std::size_t i = 0; i < e->Reserved2.size(); ++i) e->Reserved2[i] = static_cast<uint8_t>(0xB0 + i);
  e->ReservedText1 = "r1";
  e->ReservedText2 = "r2";
  e->ReservedText3 = "r3";
  e->Reserved3 = 0xC3;
  e->Reserved4 = 0xD4;
  // Longer than 199 characters on purpose: the clone keeps all 250, while CopyEntryInto cuts the
  // text.
  e->Description = std::string(250, 'd');
  e->IncludeLinks = "inc";
  e->ExcludeLinks = "exc";
  e->Enabled = 0;
  e->Video = 1;
  e->SameDir = 1;
  e->MaxLevels = 42;
  e->EffectiveHost = "redirected.example";
  e->EffectiveStart = "http://redirected.example/";

  auto clone = CloneEntry(*e);
  // The effective host and start do not go along with a clone; it begins with both empty.
  EXPECT_EQ(clone->EffectiveHost, "");
  EXPECT_EQ(clone->EffectiveStart, "");
  clone->EffectiveHost = e->EffectiveHost;
  EXPECT_EQ(clone->Reserved2, e->Reserved2);
  EXPECT_EQ(clone->Description, e->Description);
  EXPECT_EQ(clone->Reserved1, 0xA1);
  EXPECT_EQ(clone->Reserved4, 0xD4);
  // A change to the clone must not reach the entry it was made from.
  clone->Url = "changed";
  EXPECT_EQ(e->Url, "http://a/");

  auto scratch = NewScratchEntry();
  // Unlike a clone, the target of CopyEntryInto already exists, and its own effective host and
  // start have to survive the copy.
  scratch->EffectiveHost = "kept";
  scratch->EffectiveStart = "http://kept/";
  CopyEntryInto(*scratch, *e);
  EXPECT_EQ(scratch->EffectiveHost, "kept");
  EXPECT_EQ(scratch->EffectiveStart, "http://kept/");
  EXPECT_EQ(scratch->Description, std::string(199, 'd'));  // cut to the editor's field
  EXPECT_EQ(scratch->Reserved2, e->Reserved2);
  EXPECT_EQ(scratch->ReservedText3, "r3");
  EXPECT_EQ(scratch->Reserved3, 0xC3);
  EXPECT_EQ(scratch->MaxLevels, 42);
  EXPECT_EQ(scratch->Enabled, 0);
  EXPECT_EQ(scratch->Video, 1);
}

TEST(Project, AFullProjectRefusesTheEntryAndKeepsItWithTheCaller) {
  auto p = NewProject();
  for (int i = 0; i < kListLimit; ++i) ASSERT_GE(ListAppend(p->Entries, NewEntryFromAddress("u")), 0);
  // Neither the first nor the last index, so a refused add that moved the current entry would be
  // noticed.
  p->CurrentEntry = 5;
  auto extra = NewEntryFromAddress("extra");
  EXPECT_EQ(AddEntryAfterCurrent(*p, std::move(extra)), -1);
  // The refused entry is still owned here despite the std::move, so the caller can use it or let
  // it go.
  ASSERT_TRUE(extra);
  EXPECT_EQ(p->CurrentEntry, 5);
  EXPECT_EQ(ListCount(p->Entries), kListLimit);
}

// The edits say whether they changed the project; marking it modified is the
// front end's business, so a state's flag is left as it was.
TEST(Project, EditsReportWhatChangedAndLeaveTheStateAlone) {
  ProgramState state;
  ASSERT_TRUE(state.CurrentProject);
  Project& p = *state.CurrentProject;
  struct Step {
    const char* name;
    bool (*edit)(Project&);
    bool want_changed;
  };
  // The steps build on each other: the add provides the entry that is replaced at index 0, index 1
  // is then just past the end, and the first delete empties the list for the second.
  const Step steps[] = {
      {"add", [](Project& q) { return AddEntryAfterCurrent(q, NewEntryFromAddress("a")) >= 0; }, true},
      {"replace", [](Project& q) { return ReplaceEntry(q, 0, NewEntryFromAddress("b")); }, true},
      {"replace outside", [](Project& q) { return ReplaceEntry(q, 1, NewEntryFromAddress("c")); }, false},
      {"delete", [](Project& q) { return DeleteEntry(q, 0); }, true},
      {"delete from empty", [](Project& q) { return DeleteEntry(q, 0); }, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.edit(p), s.want_changed);
    // Checked after every step, the successful ones included, so an edit that set the mark itself
    // would fail here.
    EXPECT_FALSE(state.ProjectModified);
  }
}

}  // namespace
}  // namespace orv
