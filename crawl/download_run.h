#pragma once
// The download run: local directory, "main.htm", the address map carried
// between runs in "file.bin", and the crawl of every enabled entry inside the
// progress dialog.
#include <cstdint>
#include <string>
#include <string_view>

#include "crawl/run_context.h"
#include "crawl/run_report.h"

namespace orv {

struct RunOutcome {
  bool started = false;  // the progress dialog was shown
  RunEnd end = RunEnd::kNotStarted;
  int32_t processed = 0;
  bool map_full = false;  // addresses were turned away: the copy is incomplete
  int32_t skipped_robots = 0;  // addresses robots.txt refused
  int32_t failed = 0;   // fetches that failed
  int32_t refused = 0;  // enabled entries the run could not copy (https with the option off)
  int32_t level_rescans = 0;  // pages pushed again because a shorter chain reached them
  RunReport report;     // stored, unchanged, failed by reason, the failures and the copy's integrity
  int32_t fetched_ahead = 0;  // fetches the loop found made (or under way) ahead of it
  // Of those, fetches made for links of pages fetched ahead before the loop
  // scanned the pages; and how many such fetches were made in all.
  int32_t links_ahead_used = 0;
  int32_t links_ahead = 0;
  int32_t pipelined = 0;  // fetches ahead answered on a connection among others sent at once
};

// Runs a rebuild or update of `project` (named by `project_path`) with
// `prefs`, its dialog and messages on `host` (null: silently). Not started (no message) when the project has no entries; not
// started with a message when it has no file or the network layer does not
// start. Shows the summary after every started run. The project's entries and
// LocalDir are changed in memory; nothing saves the project.
RunOutcome RunDownload(Project& project, const Preferences& prefs, const std::string& project_path,
                       RunMode mode, GaugeHost* host);

// The progress dialog's work procedure (user data: the RunContext).
void DownloadWork(RunContext& run);
// Makes entry `entry` ready for a run: "http://" in front of its address
// unless it has it (or, with `https`, begins with "https://"), its effective
// host forgotten, and a map record for its start address (the loaded one in
// update mode). Returns that record's local name (the new one's even when the
// map is full).
std::string SeedEntry(Entry& entry, UrlMap& map, RunMode mode, bool https = false);
// True for an entry the run cannot copy: an https start address while the
// project's https option is off.
bool EntryNeedsHttps(const Entry& entry, bool https);
// Writes "main.htm" and pushes the start item of every enabled entry; nothing
// is pushed when "main.htm" cannot be created. An entry that needs https while
// the option is off is refused with a message.
void SeedEntries(RunContext& run);
// The dialog's cancel procedure: asks on `host`; on Yes cancels the blocking
// call in progress and returns true.
bool ConfirmCancel(GaugeHost* host);
// The blocking hook of a run's socket calls (context: the RunContext): one
// event of the run's progress dialog.
bool orvpBlockingHook(void* context);

// `text` with &, <, >, " and ' replaced by character references.
std::string HtmlEscape(std::string_view text);

}  // namespace orv
