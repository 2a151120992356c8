#pragma once
// What one download run shares between the driver, the crawl loop and the
// link scanner.
#include <cstdint>
#include <string>

#include "crawl/crawl_state.h"
#include "model/preferences.h"
#include "model/project.h"

namespace orv {

class GaugeHost;
struct GaugeRun;

enum class RunMode { kUpdate = 0, kRebuild = 1 };

// How a run ended (kNotStarted: it never showed its dialog).
enum class RunEnd { kNotStarted, kFinished, kCancelled, kLowDisk, kLocalDirUnusable };

struct RunContext {
  Project& project;
  const Preferences& prefs;
  std::string project_path;  // the project file; names the local directory
  RunMode mode = RunMode::kRebuild;
  UrlMap map = NewUrlMap();
  PendingStack stack = NewPendingStack();
  int32_t ResourcesProcessed = 0;
  RunEnd end = RunEnd::kNotStarted;
  bool map_full_shown = false;  // the progress line has said that the map is full
  bool map_full = false;        // the map turned an address away during the run
  // Where the run shows its progress and asks (null: silently), and the
  // progress dialog's record while it shows (null: the run is not stopped).
  GaugeHost* host = nullptr;
  GaugeRun* gauge = nullptr;
};

}  // namespace orv
