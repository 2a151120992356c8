#include "crawl/crawl_loop.h"

#include <cerrno>

#include "base/configured_texts.h"
#include "base/paths.h"
#include "base/texts.h"
#include "crawl/css_scan.h"
#include "crawl/fetch_ahead.h"
#include "crawl/filters.h"
#include "crawl/rewrite.h"
#include "crawl/shortest_levels.h"
#include "net/http.h"
#include "net/file_stamp.h"
#include "platform/disk_space.h"
#include "url/url_split.h"
#include "winkit/gauge.h"

namespace orv {

namespace {

// Local files' stamps kept at most (see RunContext::stamps): all are dropped
// beyond, and asked for again.
constexpr std::size_t kKnownStampsLimit = 8192;

// The stamp of the local file `path` (of `local_name`) as StampFromFile
// gives it: asked once, then kept until the loop processes an item of it.
int LocalFileStamp(RunContext& run, const std::string& local_name, const std::string& path, FileStamp* stamp) {
  const auto known = run.stamps.find(local_name);
  if (known != run.stamps.end()) {
    *stamp = known->second.stamp;
    return known->second.found;
  }
  const int found = StampFromFile(stamp, path);
  if (run.stamps.size() >= kKnownStampsLimit) run.stamps.clear();
  run.stamps.emplace(local_name, RunContext::KnownStamp{found, *stamp, ++run.stamp_serials});
  return found;
}

void ForgetStoredPage(RunContext& run, const std::string& local_name) {
  const auto kept = run.stored_pages.find(local_name);
  if (kept == run.stored_pages.end()) return;
  run.stored_pages_bytes -= kept->second.bytes;
  run.stored_pages.erase(kept);
}

// Forgets the stamp of an item's file, and the page kept of it, once the
// item is processed: its fetch or rewrite may have changed the file.
struct StampForget {
  RunContext& run;
  const std::string& local_name;
  ~StampForget() {
    run.stamps.erase(local_name);
    ForgetStoredPage(run, local_name);
  }
};

void ShowItem(RunContext& run, const CrawlItem& item) {
  if (run.host != nullptr) {
    run.host->ShowAddress(item.address);
    SetStatusText(run.host, kStatusLine1, "Procesing: ", ShortenText(item.address, kShownAddressWidth));
    SetStatusText(run.host, kStatusLine2, "Level: ", AlignedNumber(static_cast<int>(item.level), 3));
  }
  ShowProcessed(run);
  SetMeter(run.host, 0, 1);
}

// The entry's own host and directory are where its start page really is: a
// redirect of the start page moves them, a redirect of any other resource
// (an image on a CDN) does not.
void MoveEntryStart(RunContext& run, Entry& entry, const std::string& final_address) {
  std::string host;
  UrlSplit(final_address, &host, nullptr, nullptr,
           run.project.Options.Https ? UrlSchemes::kWithHttps : UrlSchemes::kHttp);
  entry.EffectiveHost = CutToField(host, kEffectiveHostCapacity);
  entry.EffectiveStart = CutToField(final_address, kMapAddressCapacity);
}

// Only an entry's start item has level 1: every link is one level below its page.
bool IsStartItem(const CrawlItem& item) { return item.level == 1; }

// The fetched resource now lives at `final_address`: the address gets the
// item's local name, and a start page moves its entry.
void FollowRedirect(RunContext& run, Entry& entry, CrawlItem& item, const std::string& final_address) {
  if (IsStartItem(item)) MoveEntryStart(run, entry, final_address);
  if (FindByAddress(run.map, final_address) < 0) {
    if (const UrlMapRecord* own = MapRecord(run.map, FindByAddress(run.map, item.address))) {
      const std::string name = own->local_name;  // the add may move the records
      AddMapRecord(run.map, final_address, name);
    }
  }
  item.address = final_address;
}

// A failure of the file system that every later file would meet too (a full
// disk, a directory that takes no file) ends the run; anything else fails
// that one resource.
bool StopsTheRun(const FileFailure& failure) {
  switch (failure.error) {
    case ENOSPC:
    case EDQUOT:
    case EROFS:
    case EIO:
    case EACCES:
    case EPERM:
      return true;
    default:
      return false;
  }
}

void StopForStorage(RunContext& run, const FileFailure& failure) {
  run.end = RunEnd::kStorageFailed;
  run.storage_failure = failure;
}

void CountMapRefusals(RunContext& run, const RewriteReport& report) {
  const int64_t total = int64_t{run.report.skipped_map_limit} + report.refused;
  run.report.skipped_map_limit = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

// Why a fetch failed, as the run's report counts it.
FailureKind FailureOf(const HttpRequest& request) {
  if (request.storage_failure.error != 0) return FailureKind::kDisk;
  if (request.tls_refused) return FailureKind::kCertificate;
  const int32_t code = request.reply_code;
  if (code != 0 && code / 100 != 2 && code != kFetchNotModified) return FailureKind::kHttpStatus;
  return FailureKind::kNetwork;
}

// A failed fetch replaces no file: the copy an earlier run stored under the
// resource's name (a record of the map this update loaded) stays and still
// opens offline.
bool KeepsEarlierFile(const RunContext& run, const CrawlItem& item) {
  const int32_t position = FindByLocalName(run.map, item.local_name);
  return position >= 0 && position < run.loaded_records &&
         KindOf(JoinPath(run.project.LocalDir, item.local_name)) == PathKind::kRegular;
}

void CountOutcome(RunContext& run, const CrawlItem& item, int outcome, const HttpRequest* request) {
  if (outcome == kFetchFailed) {
    const FailureKind kind = request != nullptr ? FailureOf(*request) : FailureKind::kNetwork;
    NoteFailure(run.links, run.report, item.address, item.local_name, kind,
                kind == FailureKind::kHttpStatus ? request->reply_code : 0);
    if (KeepsEarlierFile(run, item)) NoteKept(run.links, item.local_name);
    return;
  }
  if (outcome == kFetchNotModified) {
    ++run.report.unchanged;
  } else {
    ++run.report.stored;
  }
  NoteStored(run.links, item.local_name);
}

// A fetched body not yet in place under its local name: removed unless the
// rename that puts it there took it.
struct HeldBody {
  std::string path;
  HeldBody() = default;
  HeldBody(const HeldBody&) = delete;
  HeldBody& operator=(const HeldBody&) = delete;
  ~HeldBody() {
    if (!path.empty()) RemoveFile(path);
  }
};

// Puts a body that is not scanned in place: its one rename.
bool PlaceBody(HeldBody& body, const std::string& path, FileFailure* failure) {
  int error = 0;
  if (!RenameFile(body.path, path, &error)) {
    *failure = FileFailure{path, error};
    return false;
  }
  body.path.clear();
  return true;
}

// Puts a body held in memory that is not scanned in place.
bool PlaceHeldBody(HttpRequest& request, const std::string& path) {
  const bool placed = HttpStoreBody(request.memory.bytes, path, &request.body_stamp, &request.storage_failure) == 1;
  ReleaseHeld(request.memory);
  return placed;
}

// Scans the page read from `source`, or from `held`'s body in memory: a body
// just fetched, rewritten from there into the file that replaces the local
// one, or the stored page itself, written again only when one of its links
// changes. False when the rewrite met a failure that ends the run.
bool ScanPage(RunContext& run, const CrawlItem& item, const std::string& source, bool not_modified,
              const HttpRequest* held = nullptr) {
  GaugeHost* const steps = ShowsFetchSteps(run.host) ? run.host : nullptr;
  SetStatusLine(steps, kStatusLine4, "Scanning");
  RewriteReport report;
  const auto kept = held == nullptr ? run.stored_pages.find(item.local_name) : run.stored_pages.end();
  if (held != nullptr) {
    RewriteHeldPage(run, held->memory.bytes, held->body_stamp, item, &report, HeldFormsFor(run, item));
    run.held_forms = RunContext::HeldForms();
  } else if (not_modified && kept != run.stored_pages.end() && kept->second.page.path == source) {
    // The stored page itself, read whole when its links were foreseen.
    RewriteStoredPage(run, kept->second.page, item, not_modified, &report, FormsFor(run, kept->second.forms, item));
    ForgetStoredPage(run, item.local_name);
  } else {
    RewritePage(run, source, item, not_modified, &report);
  }
  SetStatusLine(steps, kStatusLine4, "%s", "");
  CountMapRefusals(run, report);
  if (report.written || report.unchanged) NoteScanned(run.links, item.local_name);
  if (report.storage.error != 0 && StopsTheRun(report.storage)) {
    StopForStorage(run, report.storage);
    return false;
  }
  return true;
}

// A stored stylesheet's links are followed as a page's are.
void ScanStylesheet(RunContext& run, const CrawlItem& item, const std::string& source, bool not_modified,
                    const HttpRequest* held = nullptr) {
  GaugeHost* const steps = ShowsFetchSteps(run.host) ? run.host : nullptr;
  SetStatusLine(steps, kStatusLine4, "Scanning");
  RewriteReport report;
  if (held != nullptr ? RewriteHeldStylesheet(run, held->memory.bytes, held->body_stamp, item, &report)
                      : RewriteStylesheet(run, source, item, not_modified, &report)) {
    CountMapRefusals(run, report);
    if (report.written || report.unchanged) NoteScanned(run.links, item.local_name);
  }
  SetStatusLine(steps, kStatusLine4, "%s", "");
}

}  // namespace

FetchedKind ScanKindOf(const RunContext& run, const Entry& entry, const CrawlItem& item, std::string_view address,
                       std::string_view content_type) {
  return ScanKindOf(run.project.Options, entry, item, address, content_type);
}

FetchedKind ScanKindOf(const ProjectOptions& options, const Entry& entry, const CrawlItem& item,
                       std::string_view address, std::string_view content_type) {
  const bool requisites = options.Requisites;
  const bool last_level_page = (requisites || options.OfflineLinks) && item.level == entry.MaxLevels;
  FetchedKind kind = item.IsPage ? FetchedKind::kPage : FetchedKind::kNotScanned;
  if (requisites) kind = KindOfFetched(address, item.local_name, content_type);
  if (kind == FetchedKind::kPage && !(item.level < entry.MaxLevels || last_level_page)) {
    return FetchedKind::kNotScanned;
  }
  return kind;
}

bool BuildItemRequest(RunContext& run, const CrawlItem& item, FileStamp* file_stamp, HttpRequest* request,
                      TransferStatus* status) {
  const std::string path = JoinPath(run.project.LocalDir, item.local_name);
  bool ask_if_modified = false;
  if (run.mode == RunMode::kUpdate && LocalFileStamp(run, item.local_name, path, file_stamp) == 1) {
    FileStamp now;
    StampNow(&now);
    if (StampDaysBetween(now, *file_stamp) < run.project.DaysUpdate) return false;
    ask_if_modified = true;
  }
  *request = HttpRequest();
  request->address = item.address;
  request->current_address = item.address;
  request->local_file_path = path;
  request->hold_body = true;  // ProcessItem puts the body, or its rewritten page, in place
  request->user_name = run.prefs.HttpUser;
  request->password = run.prefs.HttpPassword;
  request->use_proxy = run.prefs.UseProxy != 0;
  request->proxy_host = run.prefs.ProxyAddress;
  request->proxy_port = run.prefs.ProxyPort;
  request->if_modified_since = ask_if_modified ? file_stamp : nullptr;
  if (ask_if_modified) {
    // The server's own validators from the last time it sent the resource:
    // its Last-Modified matches a server that compares dates exactly.
    if (const UrlMapRecord* known = MapRecord(run.map, FindByAddress(run.map, item.address))) {
      request->modified_text = known->last_modified;
      request->entity_tag = known->etag;
    }
  }
  request->pacer = run.paced ? &run.pacer : nullptr;
  request->https = run.project.Options.Https;
  request->tls = run.tls;
  request->pool = run.project.Options.KeepAlive ? run.pool.get() : nullptr;
  // A body the loop will scan, as far as the address tells before the reply,
  // is received into memory and rewritten from there.
  const Entry* entry = ListGet(run.project.Entries, item.entry_index);
  if (entry != nullptr && ScanKindOf(run, *entry, item, item.address, "") != FetchedKind::kNotScanned) {
    request->memory.limit = run.held_body_limit;
  }
  *status = TransferStatus();
  status->connect_attempts = run.prefs.MaxRetries;
  return true;
}

uint64_t StampSerial(const RunContext& run, const std::string& local_name) {
  const auto known = run.stamps.find(local_name);
  return known != run.stamps.end() ? known->second.serial : 0;
}

void KeepStoredPage(RunContext& run, const std::string& local_name, StoredPage&& page,
                    RunContext::HeldForms&& forms) {
  if (page.bytes.size() > kStoredPageLimit) return;
  ForgetStoredPage(run, local_name);
  RunContext::KeptPage kept{std::move(page), std::move(forms), 0};
  kept.bytes = kept.page.bytes.size() + FormBytes(kept.forms.listed);
  if (kept.bytes > kStoredPageLimit) {  // the forms are the ones that do not fit
    kept.forms = RunContext::HeldForms();
    kept.bytes = kept.page.bytes.size();
  }
  if (run.stored_pages_bytes + kept.bytes > kStoredPagesBytes) {
    run.stored_pages.clear();
    run.stored_pages_bytes = 0;
  }
  run.stored_pages_bytes += kept.bytes;
  run.stored_pages.insert_or_assign(local_name, std::move(kept));
}

void ShowProcessed(RunContext& run) {
  if (run.map.refused && !run.map_full_shown) {
    run.map_full_shown = true;
    SetStatusLine(run.host, kStatusLine3, "Resources Procesed: %5d  %s", static_cast<int>(run.ResourcesProcessed),
                  ConfiguredText(TextId::kMsgMapFull).c_str());
    return;
  }
  if (run.host != nullptr) {
    SetStatusText(run.host, kStatusLine3, "Resources Procesed: ",
                  AlignedNumber(static_cast<int>(run.ResourcesProcessed), 5));
  }
}

bool ProcessItem(RunContext& run, std::unique_ptr<CrawlItem> item) {
  PumpAllMessages(run.host);
  // A Cancel confirmed just now: no new fetch begins.
  if (!IsRunning(run.gauge)) return false;
  // The directory is formed again only when it has gone (the preferences do
  // not change during a run): one stat per resource instead of one per parent.
  if (run.project.LocalDir.empty() || !IsDirectoryPath(run.project.LocalDir)) {
    // The pages kept went with it.
    run.stored_pages.clear();
    run.stored_pages_bytes = 0;
    if (GetLocalBaseDir(run.project, run.prefs, run.project_path).status != LocalDirStatus::kOk) {
      run.end = RunEnd::kLocalDirUnusable;
      return false;
    }
  }
  // -1 (free space unknown) also stops the run; a stop is always on the
  // file system's own answer.
  const auto minimum = static_cast<int64_t>(run.prefs.MinDiskSpace);
  const int64_t free_megabytes = WatchedFreeMegabytes(run.free_space, run.project.LocalDir, minimum);
  if (free_megabytes < minimum) {
    run.end = RunEnd::kLowDisk;
    run.free_megabytes = free_megabytes;
    return false;
  }
  Entry* entry = ListGet(run.project.Entries, item->entry_index);
  if (entry == nullptr) return IsRunning(run.gauge);  // not an entry of this project: nothing to do
  // Pushed again through a shorter chain: that push is the one processed.
  if (IsSuperseded(run, *item)) return IsRunning(run.gauge);
  // The first item at a last level: pages that met a shorter chain go first.
  if (ReachesLastLevel(run, item, *entry)) return IsRunning(run.gauge);

  ShowItem(run, *item);
  const std::string local_name = item->local_name;
  const StampForget forget{run, local_name};
  if (item->rescan) {
    // Stored and counted already: only its links are followed again.
    if (item->level < entry->MaxLevels &&
        !ScanPage(run, *item, JoinPath(run.project.LocalDir, item->local_name), true)) {
      return false;
    }
    return IsRunning(run.gauge);
  }
  const std::string path = JoinPath(run.project.LocalDir, item->local_name);
  FileStamp file_stamp;
  HttpRequest request;
  TransferStatus status;
  const bool fetch = BuildItemRequest(run, *item, &file_stamp, &request, &status);
  int outcome = kFetchNotModified;
  std::string content_type;  // of the reply stored now; "" when none was

  if (!fetch && IsStartItem(*item)) {
    // A young start page is not asked for again: where it moved to last
    // time is in the map, and its entry's host and directory are there.
    const std::string final_address(LoadedFinalAddress(run.map, FindByAddress(run.map, item->address)));
    if (!final_address.empty() && !UrlSameAddress(final_address, item->address)) {
      FollowRedirect(run, *entry, *item, final_address);
    }
  }
  // The body is in body.path, not yet in place, from the fetch until the
  // rename that puts it (or its rewritten page) under the local name.
  HeldBody body;
  FetchedKind kind = FetchedKind::kNotScanned;
  if (fetch) {
    status.callback = OnFetchStatus;
    status.user = run.host;
    outcome = run.ahead != nullptr ? AheadFetch(*run.ahead, run, request, status) : HttpFetch(request, status);
    body.path = request.body_path;
    content_type = request.content_type;
    const uint64_t received = status.bytes_received > 0 ? static_cast<uint64_t>(status.bytes_received) : 0;
    if (outcome == kFetchStored) {
      // A body that is not scanned goes in place at once, a page or a
      // stylesheet once rewritten from where it is.
      const std::string final_address = UrlSameAddress(request.current_address, item->address)
                                            ? item->address
                                            : CutToField(request.current_address, kAddressCapacity);
      kind = ScanKindOf(run, *entry, *item, final_address, content_type);
      // A page or a stylesheet through a temporary is written once more, rewritten.
      const bool twice = kind != FetchedKind::kNotScanned && !request.memory.held;
      NoteBytesWritten(run.free_space, twice ? 2 * received : received);
      if (kind == FetchedKind::kNotScanned &&
          !(request.memory.held ? PlaceHeldBody(request, path) : PlaceBody(body, path, &request.storage_failure))) {
        outcome = kFetchFailed;
      }
    }
    // A body the disk could not take stops the run as a full disk does.
    if (outcome == kFetchFailed && StopsTheRun(request.storage_failure)) {
      CountOutcome(run, *item, outcome, &request);
      StopForStorage(run, request.storage_failure);
      return false;
    }
    if (outcome == kFetchStored) {
      if (UrlMapRecord* known = MapRecord(run.map, FindByAddress(run.map, item->address))) {
        known->last_modified = StorableValidator(request.reply_last_modified);
        known->etag = StorableValidator(request.reply_etag);
      }
    }
    if (outcome != kFetchFailed && !UrlSameAddress(request.current_address, item->address)) {
      FollowRedirect(run, *entry, *item, CutToField(request.current_address, kAddressCapacity));
    }
  }

  SetMeter(run.host, 0, 1);
  if (outcome == kFetchFailed) ++run.ResourcesFailed;
  CountOutcome(run, *item, outcome, fetch ? &request : nullptr);
  if (outcome != kFetchFailed) {
    ++run.ResourcesProcessed;
    if (outcome == kFetchNotModified) kind = ScanKindOf(run, *entry, *item, item->address, content_type);
    // A fetched page or stylesheet is read from its body (in memory or in
    // its temporary), one kept from the copy.
    const std::string& source = body.path.empty() ? path : body.path;
    const HttpRequest* held = outcome == kFetchStored && request.memory.held ? &request : nullptr;
    if (kind == FetchedKind::kPage) {
      if (!ScanPage(run, *item, source, outcome == kFetchNotModified, held)) return false;
    } else if (kind == FetchedKind::kStylesheet) {
      ScanStylesheet(run, *item, source, outcome == kFetchNotModified, held);
    }
  }
  return IsRunning(run.gauge);
}

}  // namespace orv
