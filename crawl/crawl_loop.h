#pragma once
// One step of the crawl: fetch (or keep) one pending resource, follow its
// redirect, count it and rewrite it when it is a page to scan.
#include <memory>

#include "crawl/copy_dir.h"
#include "crawl/run_context.h"

namespace orv {

inline constexpr std::size_t kShownAddressWidth = 35;

// Processes `item` and frees it. False stops the run: the run was cancelled
// (a Cancel confirmed before the fetch leaves the item unprocessed), the free
// space of the local directory fell below MinDiskSpace (run.end = kLowDisk;
// the item is not processed), or the directory cannot be used any more.
bool ProcessItem(RunContext& run, std::unique_ptr<CrawlItem> item);
// Shows the number of resources processed on the third status line; the first
// time after the address map turned an address away, with the note that the
// copy is incomplete.
void ShowProcessed(RunContext& run);

}  // namespace orv
