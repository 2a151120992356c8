#pragma once
// Keeping the local copy's directory sound across runs: one run at a time
// (a lock file held for the whole run), and a run that starts after one was
// killed first removes the temporaries left behind and puts a page that an
// earlier version left aside as LINKS.TMP back under its own name.
#include <string>
#include <string_view>

#include "crawl/crawl_state.h"
#include "platform/files.h"

namespace orv {

// Takes the run lock of `dir`. kHeldElsewhere when another run holds it;
// kFailed (and *failure) when the lock file cannot be made.
LockStatus LockCopyDir(const std::string& dir, FileLock* lock, FileFailure* failure);

// Removes the files of a directory of temporaries (links and other kinds of
// file as names, never followed; directories inside are left), then the
// directory itself.
void SweepScratchDirectory(const std::string& dir);
// Removes the temporaries an earlier run left in `dir` (directories of them
// included) and puts a page that an earlier version left as LINKS.TMP back
// under its name (or drops LINKS.TMP when its page was already written
// again). Call with the run lock held.
void TidyCopyDir(const std::string& dir);

}  // namespace orv
