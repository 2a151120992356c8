#pragma once
// One step of the crawl: fetch (or keep) one pending resource, follow its
// redirect, count it and rewrite it when it is a page to scan.
#include <memory>

#include "crawl/copy_dir.h"
#include "crawl/filters.h"
#include "crawl/run_context.h"
#include "net/file_stamp.h"
#include "net/http.h"
#include "net/transfer_status.h"

namespace orv {

inline constexpr std::size_t kShownAddressWidth = 35;

// Processes `item` and frees it. False stops the run: the run was cancelled
// (a Cancel confirmed before the fetch leaves the item unprocessed), the free
// space of the local directory fell below MinDiskSpace (run.end = kLowDisk;
// the item is not processed), or the directory cannot be used any more.
bool ProcessItem(RunContext& run, std::unique_ptr<CrawlItem> item);
// The request ProcessItem makes for `item`, into *request and *status (no
// status callback set): its local file's path, the credentials and proxy
// of the preferences, the run's pacer, TLS client and pool, and in update
// mode If-Modified-Since with the file's stamp (kept in *file_stamp, which
// the request points to) and the validators the map holds. False when
// nothing is asked: in update mode a file younger than DaysUpdate is kept.
bool BuildItemRequest(RunContext& run, const CrawlItem& item, FileStamp* file_stamp, HttpRequest* request,
                      TransferStatus* status);
// How ProcessItem scans `item` stored or kept from `address` (its final
// address) with the reply's `content_type`. With requisites, a page at the
// last level is scanned for them alone; with offline links, for its links to
// be written where they open. With requisites the reply's Content-Type tells
// pages and stylesheets.
FetchedKind ScanKindOf(const RunContext& run, const Entry& entry, const CrawlItem& item, std::string_view address,
                       std::string_view content_type);
// The same with the run's options in `options` (read apart from the run).
FetchedKind ScanKindOf(const ProjectOptions& options, const Entry& entry, const CrawlItem& item,
                       std::string_view address, std::string_view content_type);
// Keeps `page` (the stored page under `local_name`, read whole) for the
// loop's scan of it, until the loop has processed an item of that file, the
// one thing in the run that may change it. A page of more than
// kStoredPageLimit bytes is not kept; when the pages kept would hold more
// than kStoredPagesBytes in all, those kept before are dropped.
// The forms of its links (`forms`, may be empty) count and go with it.
void KeepStoredPage(RunContext& run, const std::string& local_name, StoredPage&& page,
                    RunContext::HeldForms&& forms = RunContext::HeldForms());
// The number of the stamp the run keeps for `local_name`'s file (see
// RunContext::stamps); 0 when it keeps none.
uint64_t StampSerial(const RunContext& run, const std::string& local_name);

// Shows the number of resources processed on the third status line; the first
// time after the address map turned an address away, with the note that the
// copy is incomplete.
void ShowProcessed(RunContext& run);

}  // namespace orv
