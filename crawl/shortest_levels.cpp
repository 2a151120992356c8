#include "crawl/shortest_levels.h"

#include <memory>

#include "crawl/run_context.h"

namespace orv {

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
  const auto known = run.lowest_levels.find(record.local_name);
  if (known == run.lowest_levels.end() || known->second <= level) return false;
  if (HasFailed(run.links, record.local_name)) return false;
  auto item = std::make_unique<CrawlItem>();
  item->address = record.address;
  item->level = level;
  item->IsPage = true;
  item->local_name = record.local_name;
  item->entry_index = page.entry_index;
  item->rescan = run.links.stored.count(record.local_name) != 0;
  if (!StackPush(run.stack, std::move(item))) return false;
  known->second = level;
  return true;
}

bool IsSuperseded(const RunContext& run, const CrawlItem& item) {
  if (!run.project.Options.ShortestLevels) return false;
  const auto known = run.lowest_levels.find(item.local_name);
  return known != run.lowest_levels.end() && known->second < item.level;
}

}  // namespace orv
