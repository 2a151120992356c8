#pragma once
// Levels by the shortest chain of links: a page met again through a shorter
// chain than the one it was pushed through is processed again at the lower
// level, so that every page within an entry's MaxLevels links of its start
// page is scanned and more levels never give less.
#include "crawl/crawl_state.h"

namespace orv {

struct RunContext;  // see crawl/run_context.h

// Records the level `item` is pushed at; the lowest one counts.
void NoteLevel(RunContext& run, const CrawlItem& item);
// With the project's shortest-levels option: `record`, a page already pushed
// in this run, is met again on `page` at a level lower than it was pushed
// at, low enough for its links to be followed. It is pushed again at that
// level: scanned again from its stored copy when it was stored already,
// fetched when it is still waiting. True when it was pushed.
bool PushAtLowerLevel(RunContext& run, const UrlMapRecord& record, const CrawlItem& page);
// True for an item popped at a level deeper than the lowest one its
// resource was pushed at: that push is processed instead (or was already).
bool IsSuperseded(const RunContext& run, const CrawlItem& item);

}  // namespace orv
