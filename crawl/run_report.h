#pragma once
// What one download run did, for the end-of-run message, the command line
// and the copy's own "report.htm": resources stored, unchanged, failed (by
// reason) and turned away by the map limit, the failed resources with the
// pages that link to them, and how the copy's references open.
//
// The record is plain data: counts and lists of texts, filled by the run and
// printed by whoever shows it. The tracker beside it is the run's working
// state for the list of failures; it is bounded like the record.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crawl/crawl_state.h"
#include "platform/files.h"

namespace orv {

// Failed resources listed one by one; the rest are counted.
inline constexpr std::size_t kReportFailureCapacity = 1000;
// Pages named for one failed resource; the rest are counted.
inline constexpr std::size_t kReportPagesPerFailure = 20;

enum class FailureKind : uint8_t {
  kHttpStatus,   // the server answered with a status that is no success (404, 500, ...)
  kNetwork,      // no answer: connection, time-out, a cut body, too many redirects
  kCertificate,  // the TLS handshake failed: the certificate was refused, mostly
  kDisk,         // the body arrived but the local file could not be written
};
// "http status", "network", "certificate", "disk".
const char* FailureKindText(FailureKind kind);

struct FailedResource {
  std::string address;
  std::string local_name;  // the name it would have had in the copy
  FailureKind kind = FailureKind::kNetwork;
  int32_t http_status = 0;  // kHttpStatus: the status code
  std::vector<std::string> linked_from;  // local names of the pages that link to it, in the order met
  int32_t more_linked_from = 0;          // pages beyond those named
};

// How the references of the copy's pages and stylesheets open.
struct CopyIntegrity {
  bool checked = false;    // the copy was checked (the counts below mean something)
  int64_t local = 0;       // to a file of the copy
  int64_t online = 0;      // to an absolute http or https address
  int64_t missing = 0;     // to a local file that is not there
};

struct RunReport {
  int32_t stored = 0;     // fetched and stored
  int32_t unchanged = 0;  // 304 from the server, or young enough not to be asked
  int32_t failed_http = 0;
  int32_t failed_network = 0;
  int32_t failed_certificate = 0;
  int32_t failed_disk = 0;
  int32_t skipped_map_limit = 0;  // links not followed because the address map was full
  CopyIntegrity integrity;
  std::vector<FailedResource> failures;  // at most kReportFailureCapacity
  int32_t more_failures = 0;             // failures beyond those listed
};

int32_t FailedCount(const RunReport& report);
// The report as lines for a terminal, each ending in "\n": the counts, the
// failures by reason and the integrity when it was checked.
std::string RunReportLines(const RunReport& report);
// The whole "report.htm" page, every text from outside HTML-escaped.
std::string RunReportHtml(const RunReport& report);
// Writes "report.htm" into `dir` through a temporary; false (and *failure,
// when given) when it could not be written.
bool WriteRunReport(const RunReport& report, const std::string& dir, FileFailure* failure = nullptr);

// The run's working state for the failures: which pages link to resources
// whose fetch has not ended yet, which resources were stored and which
// failed. Keyed by local name (the name is what a page's link holds).
struct LinkTracker {
  struct Waiting {
    std::vector<std::string> pages;  // at most kReportPagesPerFailure
    int32_t more = 0;
  };
  std::unordered_map<std::string, Waiting> waiting;
  std::unordered_set<std::string> stored;
  std::unordered_map<std::string, std::size_t> failed;  // index in RunReport::failures, or SIZE_MAX beyond the cap
  // Pages and stylesheets rewritten in this run, each once, in order.
  std::vector<std::string> scanned;
  std::unordered_set<std::string> scanned_set;
  // Of the scanned ones, the stylesheets (read as CSS by the fix-up).
  std::unordered_set<std::string> stylesheets;
  // A failed resource is linked from more pages than were kept: the fix-up
  // must look at every scanned page, not only the named ones. (A resource
  // still to come counts its pages beyond the kept ones in Waiting::more.)
  bool pages_dropped = false;
};

// A page (by local name) links to the resource stored under `target`.
void NoteLink(LinkTracker& tracker, RunReport& report, std::string_view page, std::string_view target);
// The resource under `local_name` was stored or kept: links to it open locally.
void NoteStored(LinkTracker& tracker, std::string_view local_name);
// The resource's fetch failed: it goes into the report's list with the
// pages that linked to it so far.
void NoteFailure(LinkTracker& tracker, RunReport& report, std::string_view address, std::string_view local_name,
                 FailureKind kind, int32_t http_status);
// The resource's fetch failed, but the file an earlier run stored under its
// name stays in the copy: links to it open that file. It stays in the
// report's list of failures.
void NoteKept(LinkTracker& tracker, std::string_view local_name);
// True when the resource under `local_name` failed in this run and has no
// file in the copy.
bool HasFailed(const LinkTracker& tracker, std::string_view local_name);
// A page or stylesheet was rewritten under `local_name`.
void NoteScanned(LinkTracker& tracker, std::string_view local_name);
// The resource under `local_name` is read as a stylesheet.
void NoteStylesheet(LinkTracker& tracker, std::string_view local_name);

}  // namespace orv
