// Random bytes as a stored page: the rewriter must neither crash nor grow
// without bound, and the page must come out whole. Its links are foreseen
// first, as fetching ahead does: a shorter prediction is the start of a
// longer one, and the rewrite pushes every link foreseen.
#include <algorithm>
#include <cstdint>
#include <cstdio>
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orv;
  const std::string& dir = test::FuzzScratchDir("orv-rewrite-fuzz");
  const bool not_modified = size > 0 && (data[0] & 1) != 0;

  auto project = std::make_unique<Project>();
  project->LocalDir = dir;
  auto entry = std::make_unique<Entry>();
  entry->Url = "http://site.test/dir/index.htm";
  entry->Images = entry->Other = entry->Java = 1;
  entry->External = size > 1 && (data[1] & 1) != 0;
  ListAppend(project->Entries, std::move(entry));
  project->Options.OfflineLinks = size > 2 && (data[2] & 1) != 0;
  Preferences prefs;
  RunContext run{*project, prefs, dir + "/p.orv"};
  // A small map of an earlier run, so rescans find local names.
  AddMapRecord(run.map, "http://site.test/dir/index.htm", "index.htm");
  AddMapRecord(run.map, "http://site.test/dir/a.htm", "a.htm");
  AddMapRecord(run.map, "http://site.test/other/", "site_test.htm");
  ClearVisited(run.map);

  const std::string temp = JoinPath(dir, kLinksTempName);
  if (FILE* f = std::fopen(temp.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  CrawlItem item;
  item.address = "http://site.test/dir/index.htm";
  item.local_name = "index.htm";
  item.IsPage = true;
  const std::size_t max = size > 3 ? data[3] % 8 : 0;
  std::vector<PredictedLink> all, first;
  if (!PredictPageLinks(run, temp, item, not_modified, RobotsAsk{}, SIZE_MAX, &all) ||
      !PredictPageLinks(run, temp, item, not_modified, RobotsAsk{}, max, &first))
    std::abort();
  if (first.size() != std::min(max, all.size()) || run.stack.top != 0) std::abort();
  for (std::size_t i = 0; i < first.size(); ++i)
    if (first[i].address != all[i].address || first[i].local_name != all[i].local_name) std::abort();

  RewriteReport report;
  if (!RewritePage(run, temp, item, not_modified, &report)) std::abort();
  for (const PredictedLink& link : all) {
    const int32_t record = FindByAddress(run.map, link.address);
    if (record < 0 || MapRecord(run.map, record)->local_name != link.local_name) std::abort();
  }
  struct stat st {};
  const std::string page = JoinPath(dir, item.local_name);
  if (::stat(page.c_str(), &st) != 0) std::abort();
  // A link's text is written back escaped, six bytes at most for one (an
  // HTML reference; a CSS escape takes four): the page's own bytes, and for
  // each replaced link one local name, for each link written as its address
  // that address.
  const std::size_t bound = 6 * (size + static_cast<std::size_t>(report.followed) * kLocalNameCapacity +
                                 static_cast<std::size_t>(report.online) * kMapAddressCapacity);
  if (static_cast<std::size_t>(st.st_size) > bound) std::abort();
  // A tag may hold several links (srcset candidates, a STYLE element's
  // url()s), each of at least one byte of the page.
  if (report.followed + report.online > static_cast<int32_t>(size) || run.stack.top != report.pushed) std::abort();
  ::unlink(temp.c_str());
  ::unlink(page.c_str());
  return 0;
}
