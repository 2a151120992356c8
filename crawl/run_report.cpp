/*
 * Keeps the account of a run's outcome and turns it into progress text and an HTML page. The Note
 * functions move a resource, keyed by its local name, between the tracker's states: links to it
 * gather in `waiting` until a fetch settles it as stored or failed, and a failure takes the
 * gathered pages into the report. `failed` maps a name to its position in `report.failures`, so
 * pages found later can still be added there. Lists are capped, and what does not fit is only
 * counted.
 */
#include "crawl/run_report.h"

#include <cstdint>

#include "base/paths.h"
#include "crawl/download_run.h"

namespace orv {

const char* FailureKindText(FailureKind kind) {
  switch (kind) {
    case FailureKind::kHttpStatus: return "http status";
    case FailureKind::kNetwork: return "network";
    case FailureKind::kCertificate: return "certificate";
    case FailureKind::kDisk: return "disk";
  }
  // Reached only by a value outside the enumerators; with no default in the switch, a compiler can
  // still warn about a kind that was added but not handled.
  return "network";
}

int32_t FailedCount(const RunReport& report) {
  // The sum is made in 64 bits because four 32-bit counters together can pass INT32_MAX; the
  // result is then held at that maximum instead of wrapping.
  const int64_t total = int64_t{report.failed_http} + report.failed_network + report.failed_certificate +
                        report.failed_disk;
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

namespace {

std::string Number(int64_t value) { return std::to_string(value); }

// The reason of one failure as the report shows it: "http status 404", "network", ...
std::string ReasonText(const FailedResource& failure) {
  std::string text = FailureKindText(failure.kind);
  // Only this kind carries a meaningful number, so the others show the bare word.
  if (failure.kind == FailureKind::kHttpStatus) text += " " + Number(failure.http_status);
  return text;
}

}  // namespace

std::string RunReportLines(const RunReport& report) {
  std::string text;
  text += "stored: " + Number(report.stored) + "\n";
  text += "unchanged: " + Number(report.unchanged) + "\n";
  text += "failed: " + Number(FailedCount(report));
  // The breakdown appears only when something failed, for example `failed: 3 (http status 2,
  // network 1, certificate 0, disk 0)`; a clean run ends the line at `failed: 0`.
  if (FailedCount(report) > 0) {
    text += " (http status " + Number(report.failed_http) + ", network " + Number(report.failed_network) +
            ", certificate " + Number(report.failed_certificate) + ", disk " + Number(report.failed_disk) + ")";
  }
  text += "\n";
  if (report.skipped_map_limit > 0) text += "skipped (map limit): " + Number(report.skipped_map_limit) + "\n";
  // Without a check the three counts say nothing, so they are left out rather than shown as zeros.
  if (report.integrity.checked) {
    text += "references: " + Number(report.integrity.local) + " local, " + Number(report.integrity.online) +
            " online, " + Number(report.integrity.missing) + " missing\n";
  }
  return text;
}

// Builds the whole page in memory. Its links to main.htm and to the linking pages are relative, so
// the page has to lie in the local copy's directory, where WriteRunReport puts it.
std::string RunReportHtml(const RunReport& report) {
  std::string page =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Orvale - run report</title>\n</head>\n"
      "<body>\n<h1>Run report</h1>\n<p><a href=\"main.htm\">Local copy</a></p>\n<ul>\n";
  page += "<li>Stored: " + Number(report.stored) + "</li>\n";
  page += "<li>Unchanged: " + Number(report.unchanged) + "</li>\n";
  page += "<li>Failed: " + Number(FailedCount(report)) + " (http status " + Number(report.failed_http) +
          ", network " + Number(report.failed_network) + ", certificate " + Number(report.failed_certificate) +
          ", disk " + Number(report.failed_disk) + ")</li>\n";
  page += "<li>Skipped by the map limit: " + Number(report.skipped_map_limit) + "</li>\n";
  if (report.integrity.checked) {
    page += "<li>References: " + Number(report.integrity.local) + " open locally, " +
            Number(report.integrity.online) + " open online, " + Number(report.integrity.missing) +
            " missing</li>\n";
  }
  page += "</ul>\n";
  if (!report.failures.empty()) {
    page += "<h2>Failed resources</h2>\n<dl>\n";
    for (const FailedResource& failure : report.failures) {
      // Escaped once and used twice, as the quoted href value and as the visible text.
      const std::string address = HtmlEscape(failure.address);
      page += "<dt><a href=\"" + address + "\">" + address + "</a> (" + HtmlEscape(ReasonText(failure)) + ")</dt>\n";
      for (const std::string& from : failure.linked_from) {
        const std::string name = HtmlEscape(from);
        page += "<dd>linked from <a href=\"" + name + "\">" + name + "</a></dd>\n";
      }
      if (failure.more_linked_from > 0) {
        page += "<dd>and " + Number(failure.more_linked_from) + " more pages</dd>\n";
      }
    }
    page += "</dl>\n";
    // NoteFailure raises this count only when the list is already at capacity, so it needs no
    // place outside the check for an empty list.
    if (report.more_failures > 0) page += "<p>And " + Number(report.more_failures) + " more failed resources.</p>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

bool WriteRunReport(const RunReport& report, const std::string& dir, FileFailure* failure) {
  const std::string page = RunReportHtml(report);
  FileReplacement file;
  // The steps run in order and the first one that fails stops the rest; only a successful commit
  // returns true.
  if (BeginReplace(file, JoinPath(dir, kReportPageName)) && ReplaceWrite(file, page.data(), page.size()) &&
      CommitReplace(file)) {
    return true;
  }
  // The reason is copied out before the replacement is abandoned, while `file` still holds it as
  // the failed step left it. A caller that does not need it passes null.
  if (failure != nullptr) *failure = file.failure;
  AbandonReplace(file);
  return false;
}

namespace {

// Adds a page to a capped list; false when it did not fit (counted in `more`).
bool AddPage(std::vector<std::string>& pages, int32_t& more, std::string_view page) {
  // Looking for the page first means that one already listed is neither added again nor counted as
  // left out, even when the list is full. The cap keeps this linear search short.
  for (const std::string& known : pages) {
    if (known == page) return true;
  }
  if (pages.size() < kReportPagesPerFailure) {
    pages.emplace_back(page);
    return true;
  }
  if (more < INT32_MAX) ++more;
  return false;
}

}  // namespace

void NoteLink(LinkTracker& tracker, RunReport& report, std::string_view page, std::string_view target) {
  const std::string key(target);
  if (tracker.stored.count(key) != 0) return;
  if (const auto failed = tracker.failed.find(key); failed != tracker.failed.end()) {
    // A failure that found no room in the report is stored with SIZE_MAX as its position; that is
    // never below the size, so its later links are passed over here.
    if (failed->second < report.failures.size()) {
      FailedResource& failure = report.failures[failed->second];
      if (!AddPage(failure.linked_from, failure.more_linked_from, page)) tracker.pages_dropped = true;
    }
    return;
  }
  // A resource still to come keeps what did not fit in `more`: it matters
  // only if its fetch fails.
  LinkTracker::Waiting& waiting = tracker.waiting[key];
  (void)AddPage(waiting.pages, waiting.more, page);
}

void NoteStored(LinkTracker& tracker, std::string_view local_name) {
  std::string key(local_name);
  tracker.waiting.erase(key);
  // Only the tracker forgets the failure: the report is not passed in, so its counters and list
  // stay as they are.
  tracker.failed.erase(key);  // fetched again after all (a later entry, a redirect to it)
  tracker.stored.insert(std::move(key));
}

void NoteFailure(LinkTracker& tracker, RunReport& report, std::string_view address, std::string_view local_name,
                 FailureKind kind, int32_t http_status) {
  // Every call counts here, before the name is looked at, so the totals can exceed the number of
  // listed resources: two failures under one local name give a count of 2 and one entry.
  switch (kind) {
    case FailureKind::kHttpStatus: ++report.failed_http; break;
    case FailureKind::kNetwork: ++report.failed_network; break;
    case FailureKind::kCertificate: ++report.failed_certificate; break;
    case FailureKind::kDisk: ++report.failed_disk; break;
  }
  const std::string key(local_name);
  // A file an earlier fetch stored under this name in this run stays.
  if (tracker.stored.count(key) != 0 || tracker.failed.count(key) != 0) return;
  LinkTracker::Waiting waiting;
  if (const auto found = tracker.waiting.find(key); found != tracker.waiting.end()) {
    // The pages are moved out before the entry is erased, since erasing it destroys them.
    waiting = std::move(found->second);
    tracker.waiting.erase(found);
  }
  if (report.failures.size() >= kReportFailureCapacity) {
    if (report.more_failures < INT32_MAX) ++report.more_failures;
    // The name is still recorded as failed, so HasFailed answers true and a repeated failure is
    // not added to `more_failures` again.
    tracker.failed.emplace(key, SIZE_MAX);
    if (!waiting.pages.empty()) tracker.pages_dropped = true;
    return;
  }
  if (waiting.more > 0) tracker.pages_dropped = true;
  FailedResource failure;
  failure.address.assign(address);
  failure.local_name = key;
  failure.kind = kind;
  failure.http_status = http_status;
  failure.linked_from = std::move(waiting.pages);
  failure.more_linked_from = waiting.more;
  // The position is taken before the push: with 3 failures listed, the new one is stored as 3 and
  // then becomes element 3. Removing or reordering entries of `report.failures` would make these
  // positions point at the wrong resource.
  tracker.failed.emplace(key, report.failures.size());
  report.failures.push_back(std::move(failure));
}

// Ends in the same tracker state as NoteStored: later links to the name are ignored, and a later
// failure is counted by kind but not listed.
void NoteKept(LinkTracker& tracker, std::string_view local_name) {
  std::string key(local_name);
  tracker.failed.erase(key);
  tracker.waiting.erase(key);
  tracker.stored.insert(std::move(key));
}

void NoteStylesheet(LinkTracker& tracker, std::string_view local_name) {
  tracker.stylesheets.emplace(local_name);
}

// Covers failures that did not fit into the report as well, because they are in `failed` too.
bool HasFailed(const LinkTracker& tracker, std::string_view local_name) {
  return tracker.failed.count(std::string(local_name)) != 0;
}

void NoteScanned(LinkTracker& tracker, std::string_view local_name) {
  std::string key(local_name);
  // The set tells whether the name is new, and the vector keeps the order of first scans without
  // repeats. The set takes a copy, which leaves `key` free to be moved into the vector.
  if (tracker.scanned_set.insert(key).second) tracker.scanned.push_back(std::move(key));
}

}  // namespace orv
