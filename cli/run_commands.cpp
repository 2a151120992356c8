#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/texts.h"
#include "cli/commands.h"
#include "cli/terminal_host.h"
#include "crawl/download_run.h"
#include "model/program_state.h"
#include "platform/blocking_socket.h"
#include "winkit/gauge.h"

namespace orv {

namespace {

constexpr int kExitInterrupted = 130;
constexpr int64_t kMaxTimeoutSeconds = 86400;
// A run from a script must end even when a server stops answering.
constexpr int64_t kDefaultTimeoutSeconds = 60;

int TerminalWidth() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

int ExitStatus(const RunOutcome& outcome) {
  // Refused before it began: another run holds the directory, or it takes no file.
  if (outcome.end == RunEnd::kLocked || outcome.end == RunEnd::kStorageFailed) return kExitFailure;
  if (!outcome.started) return kExitBadInput;
  switch (outcome.end) {
    case RunEnd::kFinished: return outcome.refused > 0 ? kExitFailure : kExitOk;
    case RunEnd::kCancelled: return kExitInterrupted;
    case RunEnd::kLowDisk:
    case RunEnd::kLocalDirUnusable:
    case RunEnd::kLocked:
    case RunEnd::kStorageFailed: return kExitFailure;
    case RunEnd::kNotStarted: break;
  }
  return kExitBadInput;
}

}  // namespace

// rebuild|update FILE.ORV [--download-dir DIR] [--timeout SECONDS] [--ca-file FILE] [--insecure]
int CmdRun(const CliArgs& args) {
  ParsedOptions options;
  std::string error;
  if (!ParseOptions(args.args,
                    {{"--download-dir", true}, {"--timeout", true}, {"--ca-file", true}, {"--insecure", false}},
                    options, error)) {
    return CliBadInput(error);
  }
  if (options.positional.size() != 1) return CliBadInput(args.command + " needs exactly one project file");
  const std::string& path = options.positional[0];
  int64_t timeout_seconds = kDefaultTimeoutSeconds;
  if (options.values.count("--timeout") != 0 &&
      !ParseNumber(options.values["--timeout"], 0, kMaxTimeoutSeconds, timeout_seconds)) {
    return CliBadInput("--timeout takes a number of seconds from 0 (none) to " + std::to_string(kMaxTimeoutSeconds));
  }

  // This command's program state: the project it copies and the preferences.
  ProgramState state;
  state.CurrentProjectPath = path;
  if (!LoadProjectForCli(path, *state.CurrentProject, error)) return CliBadInput(error);
  if (ListCount(state.CurrentProject->Entries) == 0) return CliBadInput(path + ": the project has no entries");
  if (!LoadCliPrefs(args, state.Prefs, state.PrefsFilePath, error)) return CliBadInput(error);
  // A server that asks for the account gets the user name with an empty password.
  if (const std::string problem = UnreadablePasswordProblem(state.Prefs); !problem.empty()) CliWarning(problem);
  if (options.values.count("--download-dir") != 0) {
    const std::string& dir = options.values["--download-dir"];
    // A cut text would name another directory.
    if (!FitCliText(dir, kPrefsTextCapacity, "--download-dir", true, state.Prefs.DownloadDir, error)) {
      return CliBadInput(error);
    }
  }
  // For this run only: the preferences file is not written.
  if (options.values.count("--ca-file") != 0) {
    state.Prefs.Settings.CaFile = options.values["--ca-file"];
    if (state.Prefs.Settings.CaFile.empty()) return CliBadInput("--ca-file needs a file");
  }
  if (options.switches.count("--insecure") != 0) state.Prefs.Settings.AcceptInvalidCerts = true;

  const bool live = ::isatty(STDERR_FILENO) == 1;
  TerminalHost host(stderr, live, TerminalWidth());
  InstallInterruptHandler();
  SockSetFetchTimeout(static_cast<int>(timeout_seconds * 1000));
  const RunMode mode = args.command == "update" ? RunMode::kUpdate : RunMode::kRebuild;
  const RunOutcome outcome = RunDownload(*state.CurrentProject, state.Prefs, state.CurrentProjectPath, mode, &host);

  if (outcome.map_full) std::printf("the copy is incomplete: the address map is full\n");
  if (outcome.skipped_robots > 0) std::printf("skipped (robots.txt): %d\n", static_cast<int>(outcome.skipped_robots));
  if (outcome.failed > 0) std::fprintf(stderr, "resources failed: %d\n", static_cast<int>(outcome.failed));
  std::printf("resources processed: %d\n", static_cast<int>(outcome.processed));
  std::fflush(stdout);
  int status = ExitStatus(outcome);
  // A stop signal stops the run wherever it came, even after the last item.
  if (InterruptArrived() && status == kExitOk) status = kExitInterrupted;
  RemoveInterruptHandler();
  return status;
}

}  // namespace orv
