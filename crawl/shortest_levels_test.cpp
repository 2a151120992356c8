#include "crawl/shortest_levels.h"

#include <gtest/gtest.h>

#include "crawl/run_context.h"

namespace orv {
namespace {

// A lower level found before anything was cut is kept; the first item at the
// last level goes back beneath the page pushed again at that level, and from
// then on a lower level is acted on at once.
TEST(ShortestLevels, KeptUntilAnItemReachesTheLastLevel) {
  std::unique_ptr<Project> project = NewProject();
  project->Options.ShortestLevels = true;
  auto entry = NewEntryFromAddress("http://h/a.htm");
  entry->MaxLevels = 4;
  ListAppend(project->Entries, std::move(entry));
  Preferences prefs;
  RunContext run{*project, prefs};
  const auto item = [](const std::string& name, uint8_t level) {
    auto made = std::make_unique<CrawlItem>();
    made->address = "http://h/" + name;
    made->local_name = name;
    made->level = level;
    made->IsPage = true;
    return made;
  };
  UrlMapRecord p;
  p.address = "http://h/p.htm";
  p.local_name = "p.htm";
  NoteLevel(run, *item("p.htm", 3));
  run.links.stored.insert("p.htm");
  UrlMapRecord q = p;
  q.address = "http://h/q.htm";
  q.local_name = "q.htm";
  NoteLevel(run, *item("q.htm", 3));

  EXPECT_FALSE(PushAtLowerLevel(run, p, *item("a.htm", 1)));  // kept: nothing was cut
  EXPECT_EQ(run.stack.top, 0);
  std::unique_ptr<CrawlItem> below = item("c.htm", 3);
  EXPECT_FALSE(ReachesLastLevel(run, below, *ListGet(project->Entries, 0)));  // level 3 of 4 cuts nothing
  ASSERT_NE(below, nullptr);

  std::unique_ptr<CrawlItem> last = item("d.htm", 4);
  EXPECT_TRUE(ReachesLastLevel(run, last, *ListGet(project->Entries, 0)));
  EXPECT_EQ(last, nullptr);
  std::unique_ptr<CrawlItem> first = StackPop(run.stack);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->local_name, "p.htm");
  EXPECT_EQ(first->level, 2);
  EXPECT_TRUE(first->rescan);
  std::unique_ptr<CrawlItem> then = StackPop(run.stack);
  ASSERT_NE(then, nullptr);
  EXPECT_EQ(then->local_name, "d.htm");
  EXPECT_EQ(run.stack.top, 0);

  EXPECT_TRUE(PushAtLowerLevel(run, q, *item("a.htm", 1)));  // at once now
  EXPECT_FALSE(StackPop(run.stack)->rescan);  // q was never stored: fetched at its lower level
  EXPECT_EQ(run.level_rescans, 2);
  StackFree(run.stack);
}

}  // namespace
}  // namespace orv
