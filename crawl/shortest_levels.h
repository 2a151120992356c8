#pragma once
// Levels by the shortest chain of links: a page met again through a shorter
// chain than the one it was pushed through is processed again at the lower
// level, so that every page within an entry's MaxLevels links of its start
// page is scanned and more levels never give less.
#include <memory>

#include "crawl/crawl_state.h"

namespace orv {

struct RunContext;  // see crawl/run_context.h

// Records the level `item` is pushed at; the lowest one counts.
void NoteLevel(RunContext& run, const CrawlItem& item);
// With the project's shortest-levels option: `record`, a page already pushed
// in this run, is met again on `page` at a level lower than it was pushed
// at, low enough for its links to be followed. It is pushed again at that
// level: scanned again from its stored copy when it was stored already,
// fetched when it is still waiting (until something was cut, only kept: see
// ReachesLastLevel). True when it was pushed.
bool PushAtLowerLevel(RunContext& run, const UrlMapRecord& record, const CrawlItem& page);
// Called for every item before it is processed. Until an item of some entry
// reaches that entry's last level, a lower level found for a page is only
// kept: every page met so far had all its links followed, so rescanning it
// would change nothing but the order. The first item at a last level acts on
// what was kept: when there was some, `item` goes back on the stack beneath
// the pages pushed again at their lower levels and true is returned (the
// item is taken from `item`); from then on lower levels are acted on at once.
bool ReachesLastLevel(RunContext& run, std::unique_ptr<CrawlItem>& item, const Entry& entry);
// True for an item popped at a level deeper than the lowest one its
// resource was pushed at: that push is processed instead (or was already).
bool IsSuperseded(const RunContext& run, const CrawlItem& item);

}  // namespace orv
