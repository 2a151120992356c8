// view: opens a project's copy in the web browser, by the desktop program's
// browser rules.
#include <cstring>

#include "base/paths.h"
#include "cli/commands.h"
#include "crawl/crawl_state.h"
#include "model/browser_launch.h"
#include "platform/files.h"
#include "platform/process_start.h"

namespace orv {

// Finds the start page of a project's copy and hands it to the first browser that starts. The page
// must exist before BrowserLaunchCandidates is asked, so a project without a copy gets advice to
// rebuild rather than a browser error. The candidates are tried in order, and success means only
// that StartDetached started a program, not that the page was shown.
int CmdView(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args, {{"--download-dir", true}}, opts, error)) return CliBadInput(error);
  if (opts.positional.size() != 1) return CliBadInput("usage: orvale-cli view FILE.ORV [--download-dir DIR]");
  const std::string& path = opts.positional[0];
  Preferences prefs;
  std::string dir;
  if (!CopyDirForCli(args, opts, path, prefs, dir, error)) return CliBadInput(error);
  // The browser gets a whole path: it runs in a directory of its own choosing.
  const std::string page = AbsolutePath(JoinPath(dir, kIndexPageName));
  if (!RegularFileInfo(page, nullptr)) return CliFailure("no copy yet: " + page + " does not exist (run rebuild first)");

  const std::vector<BrowserCandidate> candidates = BrowserLaunchCandidates(prefs, page);
  if (candidates.empty()) {
    return CliFailure("no web browser: set one with \"orvale-cli prefs set web-browser PROGRAM\" or register a "
                      "handler for http addresses on the desktop");
  }
  std::string why;
  for (const BrowserCandidate& candidate : candidates) {
    int start_error = 0;
    if (StartDetached(candidate.plan.program, candidate.plan.arguments, &start_error)) return kExitOk;
    // Overwritten on each failed try, so the final message gives the reason of the last candidate
    // alone.
    why = candidate.plan.program.empty() ? "it names no program"
                                         : candidate.plan.program + ": " + std::strerror(start_error);
    // The warning needs a second candidate; when the preference is the only one, the failure after
    // the loop already reports the same reason.
    if (candidate.from_preference && candidates.size() > 1) {
      CliWarning("the web-browser preference could not be started (" + why + "); trying the desktop's browser");
    }
  }
  return CliFailure("the web browser could not be started (" + why + ")");
}

}  // namespace orv
