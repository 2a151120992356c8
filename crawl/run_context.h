#pragma once
// What one download run shares between the driver, the crawl loop and the
// link scanner.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "crawl/crawl_state.h"
#include "crawl/link_decision.h"
#include "crawl/robots_gate.h"
#include "crawl/run_report.h"
#include "crawl/scan_source.h"
#include "net/connection_pool.h"
#include "net/tls.h"
#include "model/preferences.h"
#include "model/project.h"
#include "net/file_stamp.h"
#include "net/pacing.h"
#include "platform/disk_space.h"
#include "platform/files.h"

namespace orv {

class GaugeHost;
struct GaugeRun;
struct FetchAhead;  // see crawl/fetch_ahead.h

enum class RunMode { kUpdate = 0, kRebuild = 1 };

// How a run ended (kNotStarted: it never showed its dialog).
// kLocked: another run holds the local directory; kStorageFailed: the file
// system refused what the run had to store (RunContext::storage_failure says
// where and why).
enum class RunEnd { kNotStarted, kFinished, kCancelled, kLowDisk, kLocalDirUnusable, kLocked, kStorageFailed };

// A page met through a shorter chain while nothing was cut yet.
struct DeferredLevel {
  std::string address;
  std::string local_name;
  int32_t entry_index = 0;
  uint8_t level = 0;
};

// The longest body of a page or stylesheet the loop holds in memory and
// rewrites from there; a longer one goes through a temporary file.
inline constexpr std::size_t kHeldBodyLimit = 256 * 1024;

// What the stored pages kept for the loop's scan hold at most in all, and
// the longest one kept.
inline constexpr std::size_t kStoredPagesBytes = 256 * 1024;
inline constexpr std::size_t kStoredPageLimit = 64 * 1024;

struct RunContext {
  Project& project;
  const Preferences& prefs;
  std::string project_path;  // the project file; names the local directory
  RunMode mode = RunMode::kRebuild;
  UrlMap map = NewUrlMap();
  // Records read from the map file (an update): positions below this came
  // from the earlier run, whose files under their names are its copies.
  int32_t loaded_records = 0;
  PendingStack stack = NewPendingStack();
  int32_t ResourcesProcessed = 0;
  int32_t ResourcesFailed = 0;  // fetches that failed (their reason was on the progress line)
  int32_t EntriesRefused = 0;  // enabled entries not started (https with the option off)
  RunEnd end = RunEnd::kNotStarted;
  bool map_full_shown = false;  // the progress line has said that the map is full
  bool map_full = false;        // the map turned an address away during the run
  // Where the run shows its progress and asks (null: silently), and the
  // progress dialog's record while it shows (null: the run is not stopped).
  GaugeHost* host = nullptr;
  GaugeRun* gauge = nullptr;
  // Politeness, set up by the driver from the project's options: with
  // `paced` every request goes through `pacer`; with `use_robots` every link
  // the copy would fetch is asked of its host's robots.txt first.
  bool paced = false;
  HostPacer pacer;
  bool use_robots = false;
  RobotsFetcher robots_fetcher;
  RobotsCache robots;
  int32_t SkippedRobots = 0;  // addresses robots.txt refused
  // With the keep-alive option: the run's kept-alive connections.
  std::shared_ptr<ConnectionPool> pool = std::make_shared<ConnectionPool>();
  TlsClientHandle tls;  // with the https option: verification and sessions for the whole run
  // With connections above 1, while the loop runs: the workers that fetch
  // items of the stack ahead of it (null: every fetch is the loop's own).
  FetchAhead* ahead = nullptr;
  // Bodies to be scanned are held in memory up to this many bytes (0: every
  // body goes through a temporary file).
  std::size_t held_body_limit = kHeldBodyLimit;
  int32_t FetchedAhead = 0;  // fetches the loop found made (or under way) ahead of it
  int32_t LinksAheadUsed = 0;  // of those, for links of pages not yet scanned
  int32_t LinksAhead = 0;      // fetches made for links of pages not yet scanned
  int32_t Pipelined = 0;       // fetches ahead answered among others sent at once
  int64_t free_megabytes = 0;  // kLowDisk: the free space found (-1: unknown)
  // The local directory's free space, asked of the file system only when
  // the last answer may no longer hold (see FreeSpaceWatch).
  FreeSpaceWatch free_space;
  // Update mode: what StampFromFile found for a local file (by local name),
  // kept from the first request built for it until the loop has processed
  // an item of that file, the one thing in the run that may change it.
  // Each is numbered (`serial`, from 1): while a name holds the same
  // number, no item of that file was processed since it was asked.
  struct KnownStamp {
    int found = 0;
    FileStamp stamp;
    uint64_t serial = 0;
  };
  std::unordered_map<std::string, KnownStamp> stamps;
  uint64_t stamp_serials = 0;
  // The forms of a page's links a worker listed (see FindLinkForms), with
  // the level and entry they were listed for.
  struct HeldForms {
    LinkForms listed;
    uint8_t level = 0;
    std::shared_ptr<const Entry> entry;
  };
  // A stored page kept for the loop's scan of it, with the forms of its
  // links when a worker listed them; `bytes` of kStoredPagesBytes.
  struct KeptPage {
    StoredPage page;
    HeldForms forms;
    std::size_t bytes = 0;
  };
  // Stored pages read whole when fetching ahead foresaw their links (by
  // local name), kept on the same terms as `stamps` for the loop's scan of
  // them, within kStoredPagesBytes in all (see KeepStoredPage).
  std::unordered_map<std::string, KeptPage> stored_pages;
  std::size_t stored_pages_bytes = 0;
  // The temporary a worker made beside the page whose body it fetched into
  // memory (see AheadFetch), for the rewrite of that page to take; removed
  // when the next one comes or the run ends, if nothing took it.
  Scratch held_scratch;
  // The forms of that page's links its worker listed (see FindLinkForms):
  // the page's rewrite takes them when they stand for the item (see
  // HeldFormsFor).
  HeldForms held_forms;
  FileFailure storage_failure;  // kStorageFailed: the file and the reason
  RunReport report;    // what the run did, shown and written at its end
  LinkTracker links;   // the pages that link to resources whose fetch failed (or may still)
  // Local name -> the lowest level it was pushed at in this run (with the
  // shortest-levels option).
  std::unordered_map<std::string, uint8_t> lowest_levels;
  // Lower levels found for pages before the limit cut anything: acted on
  // only once an item reaches its entry's last level (see shortest_levels.h).
  bool levels_cut = false;
  std::vector<DeferredLevel> deferred_levels;
  std::unordered_map<std::string, std::size_t> deferred_index;  // local name -> deferred_levels
  int32_t level_rescans = 0;  // pages pushed again through a shorter chain
};

}  // namespace orv
