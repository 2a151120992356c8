#include "crawl/download_run.h"

#include <climits>
#include <cstdio>
#include <memory>

#include "base/configured_texts.h"
#include "base/paths.h"
#include "base/texts.h"
#include "crawl/copy_dir.h"
#include "crawl/crawl_loop.h"
#include "crawl/fetch_ahead.h"
#include "crawl/filters.h"
#include "crawl/fixup.h"
#include "crawl/local_name.h"
#include "crawl/shortest_levels.h"
#include "crawl/verify.h"
#include "net/file_stamp.h"
#include "net/tls.h"
#include "platform/blocking_socket.h"
#include "url/url_split.h"
#include "winkit/gauge.h"

namespace orv {

namespace {

constexpr std::string_view kScheme = "http://";

void WorkTrampoline(void* user) { DownloadWork(*static_cast<RunContext*>(user)); }
bool CancelTrampoline(void* user) { return ConfirmCancel(static_cast<RunContext*>(user)->host); }

// The index page gathers in memory and replaces the old one (or whatever
// else stands under its name) in one step.
struct IndexFile {
  std::string text;
  void Write(const std::string& more) { text += more; }
};

// The address the run fetches for an entry: "http://" in front unless the
// user wrote the scheme already, in any letter case; an https start address
// is used as it is.
void PrefixScheme(Entry& entry, bool https) {
  if (https && UrlIsHttps(entry.Url)) return;
  if (entry.Url.size() < kScheme.size() + 1 || !StartsWithNoCase(entry.Url, kScheme)) {
    entry.Url = CutToField(std::string(kScheme) + entry.Url, kEntryTextCapacity);
  }
}

}  // namespace

bool EntryNeedsHttps(const Entry& entry, bool https) { return !https && UrlIsHttps(entry.Url); }

std::string SeedEntry(Entry& entry, UrlMap& map, RunMode mode, bool https) {
  PrefixScheme(entry, https);
  entry.EffectiveHost.clear();
  entry.EffectiveStart.clear();
  UrlMapRecord* record = nullptr;
  if (mode == RunMode::kUpdate) record = MapRecord(map, FindByAddress(map, entry.Url));
  if (record == nullptr) {
    std::string name = MakeLocalName(map, entry.Url);
    AddMapRecord(map, entry.Url, name);
    return name;
  }
  record->visited = true;
  return record->local_name;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
  return out;
}

bool orvpBlockingHook(void* context) {
  const auto* run = static_cast<const RunContext*>(context);
  return run != nullptr && PumpMessages(run->host);
}

bool ConfirmCancel(GaugeHost* host) {
  const MessageAnswer answer = AskQuestion(host, ConfiguredText(TextId::kProductTitle),
                                           ConfiguredText(TextId::kMsgCancelQuestion), MessageButtons::kYesNoCancel);
  if (answer != MessageAnswer::kYes) return false;
  if (SockIsBlocking()) SockCancelBlockingCall();
  return true;
}

void SeedEntries(RunContext& run) {
  IndexFile index;
  const std::string index_path = JoinPath(run.project.LocalDir, kIndexPageName);
  // Nothing is fetched into a directory that cannot take the index page.
  FileReplacement file;
  if (!BeginReplace(file, index_path)) {
    run.end = RunEnd::kStorageFailed;
    run.storage_failure = file.failure;
    return;
  }
  index.Write(ConfiguredText(TextId::kIndexHeader));
  const int32_t count = ListCount(run.project.Entries);
  for (int32_t i = 0; i < count; ++i) {
    Entry& entry = *ListGet(run.project.Entries, i);
    const bool https = run.project.Options.Https;
    if (EntryNeedsHttps(entry, https)) {
      // Turned into "http://https://..." it would fetch nothing and end as
      // if all went well.
      if (entry.Enabled != 0) {
        ++run.EntriesRefused;
        MessageBoxF(run.host, ConfiguredText(TextId::kProductTitle),
                    "%s: https addresses are not copied while the project's https option is off",
                    entry.Url.c_str());
      }
      continue;
    }
    const std::string name = SeedEntry(entry, run.map, run.mode, https);
    const ResourceType type = ClassifyResource(entry.Url);
    if (entry.Enabled != 0) {
      auto item = std::make_unique<CrawlItem>();
      item->address = entry.Url;
      item->level = 1;
      item->IsPage = type == ResourceType::None || type == ResourceType::Html;
      item->local_name = name;
      item->entry_index = i;
      const CrawlItem* pushed = item.get();
      if (StackPush(run.stack, std::move(item))) NoteLevel(run, *pushed);  // a full stack drops the entry
    }
    // The index page declares UTF-8: a description of an older project, in
    // Windows-1252, is converted rather than copied as it stands.
    const std::string label = entry.Description.empty() ? name : TextAsUtf8(entry.Description);
    index.Write(FormatLimited(kMessageCapacity, ConfiguredText(TextId::kIndexLine).c_str(), HtmlEscape(name).c_str(),
                              HtmlEscape(label).c_str()));
  }
  // The run's report is written at its end; the index leads to it.
  if (run.project.Options.OfflineLinks) {
    index.Write(FormatLimited(kMessageCapacity, ConfiguredText(TextId::kIndexLine).c_str(), kReportPageName,
                              "Run report"));
  }
  index.Write(ConfiguredText(TextId::kIndexFooter));
  if (!ReplaceWrite(file, index.text.data(), index.text.size()) || !CommitReplace(file)) {
    run.end = RunEnd::kStorageFailed;
    run.storage_failure = file.failure;
    while (StackPop(run.stack)) {
    }
  }
}

void DownloadWork(RunContext& run) {
  run.end = RunEnd::kFinished;
  const LocalDirResult dir = GetLocalBaseDir(run.project, run.prefs, run.project_path);
  if (dir.status != LocalDirStatus::kOk) {
    run.end = RunEnd::kLocalDirUnusable;
    return;
  }
  const std::string map_path = JoinPath(run.project.LocalDir, kMapFileName);
  run.ResourcesProcessed = 0;
  SetMeter(run.host, 0, 1);
  SockSetBlockingHook(orvpBlockingHook, &run);
  // Politeness comes from the project's options; with robots off and no
  // delay, requests go out exactly as they always did.
  const ProjectOptions& options = run.project.Options;
  run.paced = options.Robots || options.DelayMs > 0;
  run.pacer = HostPacer();
  run.pacer.delay_ms = options.DelayMs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(options.DelayMs);
  run.pacer.retry_after = run.paced;
  run.use_robots = options.Robots;
  run.robots_fetcher = RobotsFetcher{&run.prefs, run.paced ? &run.pacer : nullptr, OnFetchStatus, run.host, run.tls,
                                     options.KeepAlive ? run.pool.get() : nullptr};
  run.robots = RobotsCache();
  run.SkippedRobots = 0;
  run.stack = NewPendingStack();
  run.map = NewUrlMap();
  run.report = RunReport();
  run.links = LinkTracker();
  run.lowest_levels.clear();
  run.levels_cut = false;
  run.deferred_levels.clear();
  run.deferred_index.clear();
  run.level_rescans = 0;
  run.loaded_records = 0;
  if (run.mode == RunMode::kUpdate) {
    std::string warning;
    if (LoadUrlMap(run.map, map_path, nullptr, &warning)) {
      if (!warning.empty()) MessageBoxF(run.host, ConfiguredText(TextId::kProductTitle), "%s", warning.c_str());
      ClearVisited(run.map);
      run.loaded_records = ListCount(run.map.records);
      run.map.occupied_dir = run.project.LocalDir;
    } else {
      run.map = NewUrlMap();  // keep nothing of a file that did not open
      run.mode = RunMode::kRebuild;
    }
  }
  SeedEntries(run);
  bool running = run.end == RunEnd::kFinished;
  FetchAheadHandle ahead;
  if (running && options.Connections > 1) ahead = StartFetchAhead(run, options.Connections);
  run.ahead = ahead.get();
  while (running && IsRunning(run.gauge)) {
    if (run.ahead != nullptr) AheadSchedule(*run.ahead, run);
    std::unique_ptr<CrawlItem> item = StackPop(run.stack);
    if (!item) break;
    running = ProcessItem(run, std::move(item));
  }
  // Whatever was fetched ahead and not taken goes, before the copy is synced
  // and its map saved.
  run.ahead = nullptr;
  if (ahead) {
    const AheadCounts counts = AheadCountsOf(*ahead);
    run.FetchedAhead = counts.used;
    run.LinksAheadUsed = counts.speculative_used;
    run.LinksAhead = counts.speculative;
    run.Pipelined = counts.pipelined;
  }
  ahead.reset();
  if (!IsRunning(run.gauge) && run.end == RunEnd::kFinished) run.end = RunEnd::kCancelled;
  run.map_full = run.map.refused;
  if (run.map_full && !run.map_full_shown) ShowProcessed(run);  // filled by the last item
  if (options.OfflineLinks && run.end != RunEnd::kLocalDirUnusable) {
    // Pages written before one of their resources failed still name its
    // file: those links are written as its address, before the copy is
    // synced and checked.
    (void)FixupFailedLinks(run);
  }
  if (run.ResourcesProcessed > 0) {
    FileFailure failure;
    // The resources were stored without a sync each: one sync of the file
    // system makes them durable before the map records them.
    int sync_error = 0;
    if (!SyncFileSystemOf(run.project.LocalDir, &sync_error) && run.end != RunEnd::kStorageFailed) {
      run.end = RunEnd::kStorageFailed;
      run.storage_failure = FileFailure{run.project.LocalDir, sync_error};
    }
    if (!SaveUrlMap(run.map, map_path, &failure) && run.end != RunEnd::kStorageFailed) {
      run.end = RunEnd::kStorageFailed;
      run.storage_failure = failure;
    }
  }
  if (options.OfflineLinks && run.end != RunEnd::kStorageFailed && run.end != RunEnd::kLocalDirUnusable) {
    // How the copy's references open, as it now stands on the disk: one
    // bounded pass over its pages and stylesheets, after every rewrite of
    // the run. The report itself is written next.
    const CopyCheck check = VerifyCopy(run.project.LocalDir, {std::string(kReportPageName)});
    run.report.integrity = CopyIntegrity{check.read, check.local, check.online, check.missing};
    FileFailure failure;
    if (!WriteRunReport(run.report, run.project.LocalDir, &failure)) {
      run.end = RunEnd::kStorageFailed;
      run.storage_failure = failure;
    }
  }
  run.links = LinkTracker();
  // The hook's context is this run: no socket call may reach it afterwards.
  SockSetBlockingHook(nullptr);
  StackFree(run.stack);
  run.map = UrlMap{};
}

RunOutcome RunDownload(Project& project, const Preferences& prefs, const std::string& project_path, RunMode mode,
                       GaugeHost* host) {
  RunOutcome outcome;
  const std::string& title = ConfiguredText(TextId::kProductTitle);
  if (ListCount(project.Entries) == 0) return outcome;
  if (project_path.empty()) {
    MessageBoxF(host, title, "%s", ConfiguredText(TextId::kMsgNoProjectFile).c_str());
    return outcome;
  }
  TlsClientHandle tls;
  if (project.Options.Https) {
    TlsSettings settings;
    settings.verify = !prefs.Settings.AcceptInvalidCerts;
    settings.ca_file = prefs.Settings.CaFile;
    std::string error;
    tls = NewTlsClient(settings, &error);
    // A trust store other than the one the user asked for is never used.
    if (!tls) {
      MessageBoxF(host, title, "%s", error.c_str());
      return outcome;
    }
    if (!settings.verify) {
      MessageBoxF(host, title, "%s", "Certificates are not checked in this run: invalid certificates are accepted.");
    }
  }
  // One run at a time in a local directory: a second one is refused before
  // it touches anything. A directory that cannot be formed is reported by
  // the run itself, as before.
  FileLock lock;
  {
    if (GetLocalBaseDir(project, prefs, project_path).status == LocalDirStatus::kOk) {
      FileFailure failure;
      const LockStatus locked = LockCopyDir(project.LocalDir, &lock, &failure);
      if (locked == LockStatus::kHeldElsewhere) {
        MessageBoxF(host, title, ConfiguredText(TextId::kMsgRunLocked).c_str(), project.LocalDir.c_str());
        outcome.end = RunEnd::kLocked;
        return outcome;
      }
      if (locked == LockStatus::kFailed) {
        MessageBoxF(host, title, ConfiguredText(TextId::kMsgStorageFailed).c_str(), failure.path.c_str(),
                    FileErrorText(failure.error).c_str());
        outcome.end = RunEnd::kStorageFailed;
        return outcome;
      }
      TidyCopyDir(project.LocalDir);
    }
  }
  if (!SockStartup()) {
    MessageBoxF(host, title, "%s", ConfiguredText(TextId::kMsgSocketStartFailed).c_str());
    return outcome;
  }
  // Local times keep this zone for the whole run.
  StampReadTimeZone();
  RunContext run{project, prefs, project_path, mode};
  run.tls = std::move(tls);
  GaugeRun gauge;
  run.host = host;
  run.gauge = &gauge;
  gauge.title = ConfiguredText(TextId::kRunTitle);
  gauge.work = WorkTrampoline;
  gauge.cancel = CancelTrampoline;
  gauge.user = &run;
  const bool finished = RunModalDialog(host, gauge);
  SockCleanup();

  outcome.started = true;
  outcome.end = run.end;
  if (!finished && outcome.end == RunEnd::kFinished) outcome.end = RunEnd::kCancelled;
  outcome.processed = run.ResourcesProcessed;
  outcome.skipped_robots = run.SkippedRobots;
  outcome.refused = run.EntriesRefused;
  outcome.failed = run.ResourcesFailed;
  outcome.level_rescans = run.level_rescans;
  outcome.fetched_ahead = run.FetchedAhead;
  outcome.links_ahead_used = run.LinksAheadUsed;
  outcome.links_ahead = run.LinksAhead;
  outcome.pipelined = run.Pipelined;
  outcome.report = std::move(run.report);
  if (outcome.end == RunEnd::kLocalDirUnusable) {
    MessageBoxF(host, title, ConfiguredText(TextId::kMsgLocalDirUnusable).c_str(), prefs.DownloadDir.c_str());
  }
  if (outcome.end == RunEnd::kLowDisk) {
    const std::string free_text =
        run.free_megabytes < 0 ? std::string("unknown") : std::to_string(run.free_megabytes) + " MB";
    MessageBoxF(host, title, ConfiguredText(TextId::kMsgLowDisk).c_str(), project.LocalDir.c_str(), free_text.c_str(),
                static_cast<int>(prefs.MinDiskSpace));
  }
  if (outcome.end == RunEnd::kStorageFailed) {
    MessageBoxF(host, title, ConfiguredText(TextId::kMsgStorageFailed).c_str(), run.storage_failure.path.c_str(),
                FileErrorText(run.storage_failure.error).c_str());
  }
  outcome.map_full = run.map_full;
  std::string summary =
      FormatLimited(kMessageCapacity, ConfiguredText(TextId::kMsgSummary).c_str(), static_cast<int>(outcome.processed));
  if (outcome.skipped_robots > 0) summary += "\nskipped (robots.txt): " + std::to_string(outcome.skipped_robots);
  if (outcome.map_full) summary += "\n" + ConfiguredText(TextId::kMsgMapFull);
  MessageBoxF(host, title, "%s", summary.c_str());
  return outcome;
}

}  // namespace orv
