#pragma once
// The fix-up after a run with offline links. A page written before one of
// its resources failed holds that resource's local name, a file the copy
// never got. One pass over the pages and stylesheets that hold such names
// writes each of those links as the resource's absolute address (its
// fragment kept after it), exactly as the rewriter writes the link of a
// resource it already knows to have failed.
//
// The pass reads each file as the rewriter and the copy checker do (same
// tokenizer, tag table, character references, srcsets, META refresh, style
// attributes, STYLE text and CSS scanner), in fixed-size pieces: memory
// stays bounded whatever the size of a page. A file is replaced through a
// temporary and only when a link changes; on any failure it stays exactly as
// it was.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace orv {

struct RunContext;  // see crawl/run_context.h

// Local name -> absolute address of the resources whose links are fixed.
using FailedTargets = std::unordered_map<std::string, std::string>;

enum class FixupKind : uint8_t { kPage, kStylesheet };

struct FixupFileResult {
  bool read = false;     // a regular file, read to its end
  bool written = false;  // its fixed copy took its place
  int32_t links = 0;     // links written as addresses
};

// Fixes the file `name` directly in `dir` (a link or anything but a regular
// file is not read). It keeps its modification time and mode. The
// replacement is not synced: the caller syncs the file system once.
FixupFileResult FixupFile(const std::string& dir, const std::string& name, FixupKind kind,
                          const FailedTargets& failed);

struct FixupReport {
  int32_t files = 0;      // pages and stylesheets read
  int32_t rewritten = 0;  // of them, replaced by their fixed copy
  int64_t links = 0;      // links written as addresses
  int32_t failed = 0;     // files that could not be read or replaced (left as they were)
  bool every_page = false;  // the tracker had dropped pages: every page the run wrote was read
};

// The run's pass, at its end: the resources that failed in this run, or
// were still to be fetched when it stopped, and left no file of an earlier
// run; the pages the run's LinkTracker names for them, or every page and
// stylesheet the run wrote when it dropped some.
FixupReport FixupFailedLinks(RunContext& run);

}  // namespace orv
