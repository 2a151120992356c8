#include "crawl/shortest_levels.h"

#include <memory>

#include "crawl/run_context.h"

namespace orv {

namespace {

// Pushes `local_name` again at `level`: scanned from its stored copy when it
// was stored already, fetched when it is still waiting.
bool PushAgain(RunContext& run, const std::string& address, const std::string& local_name, int32_t entry_index,
               uint8_t level) {
  const auto known = run.lowest_levels.find(local_name);
  if (known == run.lowest_levels.end() || known->second <= level) return false;
  if (HasFailed(run.links, local_name)) return false;
  auto item = std::make_unique<CrawlItem>();
  item->address = address;
  item->level = level;
  item->IsPage = true;
  item->local_name = local_name;
  item->entry_index = entry_index;
  item->rescan = run.links.stored.count(local_name) != 0;
  if (!StackPush(run.stack, std::move(item))) return false;
  known->second = level;
  ++run.level_rescans;
  return true;
}

}  // namespace

void NoteLevel(RunContext& run, const CrawlItem& item) {
  if (!run.project.Options.ShortestLevels) return;
  auto [at, added] = run.lowest_levels.emplace(item.local_name, item.level);
  if (!added && item.level < at->second) at->second = item.level;
}

bool PushAtLowerLevel(RunContext& run, const UrlMapRecord& record, const CrawlItem& page) {
  if (!run.project.Options.ShortestLevels) return false;
  const Entry* entry = ListGet(run.project.Entries, page.entry_index);
  if (entry == nullptr || page.level >= UINT8_MAX) return false;
  const auto level = static_cast<uint8_t>(page.level + 1);
  // A page at the last level or beyond has no links to follow.
  if (level >= entry->MaxLevels) return false;
  if (run.levels_cut) return PushAgain(run, record.address, record.local_name, page.entry_index, level);
  // Nothing was cut by the limit yet: every page met so far had its links
  // followed whatever its level, so the lower level matters only once some
  // item reaches the last level. Kept until then (the lowest one).
  const auto known = run.lowest_levels.find(record.local_name);
  if (known == run.lowest_levels.end() || known->second <= level) return false;
  const auto [at, added] = run.deferred_index.emplace(record.local_name, run.deferred_levels.size());
  if (added) {
    run.deferred_levels.push_back(DeferredLevel{record.address, record.local_name, page.entry_index, level});
  } else if (level < run.deferred_levels[at->second].level) {
    run.deferred_levels[at->second].level = level;
    run.deferred_levels[at->second].entry_index = page.entry_index;
  }
  return false;
}

bool ReachesLastLevel(RunContext& run, std::unique_ptr<CrawlItem>& item, const Entry& entry) {
  if (!run.project.Options.ShortestLevels || run.levels_cut || item->level < entry.MaxLevels) return false;
  run.levels_cut = true;
  if (run.deferred_levels.empty()) return false;
  if (!StackPush(run.stack, std::move(item))) return false;  // a full stack: the item goes on as it is
  // The earliest found goes on top, processed first.
  for (auto it = run.deferred_levels.rbegin(); it != run.deferred_levels.rend(); ++it) {
    (void)PushAgain(run, it->address, it->local_name, it->entry_index, it->level);
  }
  run.deferred_levels.clear();
  run.deferred_index.clear();
  return true;
}

bool IsSuperseded(const RunContext& run, const CrawlItem& item) {
  if (!run.project.Options.ShortestLevels) return false;
  const auto known = run.lowest_levels.find(item.local_name);
  return known != run.lowest_levels.end() && known->second < item.level;
}

}  // namespace orv
