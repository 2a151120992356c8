// Random bytes as a page fetched into memory, or as a stored page scanned
// again: when a listing apart from the run finds the page's link forms
// whole, the rewrite made from them must write, add, push and count exactly
// what the rewrite that reads the page for its tags does. The links foreseen
// from the forms are the first of those foreseen from the page, and the
// rewrite adds each of these under the name foreseen.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "crawl/rewrite.h"
#include "crawl/run_context.h"
#include "tests/support/fuzz_scratch.h"

namespace {

using namespace orv;

struct Outcome {
  std::string page;
  std::string records;
  std::string pushed;
  RewriteReport report;
};

// Aborts unless `first` starts `all`.
void CheckStarts(const std::vector<PredictedLink>& first, const std::vector<PredictedLink>& all) {
  if (first.size() > all.size()) std::abort();
  for (std::size_t i = 0; i < first.size(); ++i) {
    if (first[i].address != all[i].address || first[i].local_name != all[i].local_name) std::abort();
  }
}

std::string ReadWholeFile(const std::string& path) {
  StoredPage page;
  return ReadStoredPage(path, 1 << 24, &page) ? page.bytes : std::string();
}

Outcome RewriteOnce(const std::string& dir, std::string_view bytes, uint8_t flags, bool with_forms) {
  auto project = std::make_unique<Project>();
  project->LocalDir = dir;
  auto entry = std::make_unique<Entry>();
  entry->Url = "http://site.test/dir/index.htm";
  entry->Images = entry->Other = entry->Java = 1;
  entry->MaxLevels = 3;
  entry->External = (flags & 1) != 0;
  ListAppend(project->Entries, std::move(entry));
  project->Options.OfflineLinks = (flags & 2) != 0;
  project->Options.Requisites = (flags & 4) != 0;
  const bool stored = (flags & 8) != 0;
  Preferences prefs;
  RunContext run{*project, prefs, dir + "/p.orv"};
  // A small map of an earlier run, so rescans find local names.
  AddMapRecord(run.map, "http://site.test/dir/index.htm", "index.htm");
  AddMapRecord(run.map, "http://site.test/dir/a.htm", "a.htm");
  AddMapRecord(run.map, "http://site.test/other/", "site_test.htm");
  AddMapRecord(run.map, "http://site.test/dir/i/p.gif", "p.gif");
  ClearVisited(run.map);
  run.loaded_records = ListCount(run.map.records);

  CrawlItem item;
  item.address = "http://site.test/dir/index.htm";
  item.local_name = "index.htm";
  item.IsPage = true;
  item.level = (flags & 16) != 0 ? 3 : 1;  // 3: the entry's last level
  const std::string page_path = JoinPath(dir, item.local_name);
  Outcome out;
  LinkForms forms;
  std::vector<PredictedLink> foreseen, from_forms;
  if (stored) {
    StoredPage page;
    if (FILE* f = std::fopen(page_path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    if (!ReadStoredPage(page_path, 1 << 24, &page)) std::abort();
    const MapNameIndex names = IndexMapNames(run.map, run.loaded_records);
    if (with_forms) {
      FindLinkForms(project->Options, ListGet(project->Entries, 0), page.bytes, item, 4096, &forms, true, &names);
      if (!PredictStoredPageLinks(run, page, item, RobotsAsk{}, 64, &foreseen)) std::abort();
      if (PredictFromForms(run, forms, RobotsAsk{}, 64, &from_forms)) CheckStarts(from_forms, foreseen);
    }
    RewriteStoredPage(run, page, item, true, &out.report, with_forms ? &forms : nullptr);
  } else {
    if (with_forms) {
      FindLinkForms(project->Options, ListGet(project->Entries, 0), bytes, item, 4096, &forms);
      if (!PredictHeldPageLinks(run, bytes, item, RobotsAsk{}, 64, &foreseen)) std::abort();
      if (PredictFromForms(run, forms, RobotsAsk{}, 64, &from_forms)) CheckStarts(from_forms, foreseen);
    }
    if (!RewriteHeldPage(run, bytes, FileStamp{}, item, &out.report, with_forms ? &forms : nullptr)) std::abort();
  }
  for (const PredictedLink& link : foreseen) {
    const UrlMapRecord* record = MapRecord(run.map, FindByAddress(run.map, link.address));
    if (record == nullptr || record->local_name != link.local_name) std::abort();
  }
  out.page = ReadWholeFile(page_path);
  for (const auto& record : run.map.records.items) out.records += record->address + " " + record->local_name + "\n";
  for (const auto& pushed : run.stack.list.items) out.pushed += pushed->address + "\n";
  ::unlink(page_path.c_str());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = test::FuzzScratchDir("orv-link-forms-fuzz");
  const uint8_t flags = size > 0 ? data[0] : 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Outcome scanned = RewriteOnce(dir, bytes, flags, false);
  const Outcome replayed = RewriteOnce(dir, bytes, flags, true);
  const RewriteReport& a = scanned.report;
  const RewriteReport& b = replayed.report;
  if (scanned.page != replayed.page || scanned.records != replayed.records || scanned.pushed != replayed.pushed ||
      a.written != b.written || a.unchanged != b.unchanged || a.tags != b.tags || a.followed != b.followed ||
      a.pushed != b.pushed || a.refused != b.refused || a.online != b.online) {
    std::abort();
  }
  return 0;
}
