// rebuild, update and copy: the commands of orvale-cli that copy a project.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "base/paths.h"
#include "base/texts.h"
#include "cli/commands.h"
#include "cli/entry_options.h"
#include "cli/json_out.h"
#include "cli/terminal_host.h"
#include "crawl/crawl_state.h"
#include "crawl/download_run.h"
#include "model/program_state.h"
#include "model/project_file.h"
#include "platform/blocking_socket.h"
#include "platform/files.h"
#include "url/url_split.h"
#include "winkit/gauge.h"

namespace orv {

namespace {

constexpr int kExitInterrupted = 130;
constexpr int64_t kMaxTimeoutSeconds = 86400;
// A run from a script must end even when a server stops answering.
constexpr int64_t kDefaultTimeoutSeconds = 60;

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

const char* EndName(RunEnd end) {
  switch (end) {
    case RunEnd::kNotStarted: return "not-started";
    case RunEnd::kFinished: return "finished";
    case RunEnd::kCancelled: return "cancelled";
    case RunEnd::kLowDisk: return "low-disk";
    case RunEnd::kLocalDirUnusable: return "local-dir-unusable";
    case RunEnd::kLocked: return "locked";
    case RunEnd::kStorageFailed: return "storage-failed";
  }
  return "not-started";
}

// The options every copying command takes.
std::vector<OptionSpec> RunOptionSpecs() {
  return {{"--download-dir", true}, {"--timeout", true}, {"--ca-file", true}, {"--insecure", false},
          {"--json", false}};
}

// The run options checked before anything is read.
bool CheckRunOptions(ParsedOptions& options, int64_t& timeout_seconds, std::string& error) {
  timeout_seconds = kDefaultTimeoutSeconds;
  if (options.values.count("--timeout") != 0 &&
      !ParseNumber(options.values["--timeout"], 0, kMaxTimeoutSeconds, timeout_seconds)) {
    error = "--timeout takes a number of seconds from 0 (none) to " + std::to_string(kMaxTimeoutSeconds);
    return false;
  }
  if (options.values.count("--ca-file") != 0 && options.values["--ca-file"].empty()) {
    error = "--ca-file needs a file";
    return false;
  }
  return true;
}

// The preferences for the run, with the run options on top (for this run
// only: the preferences file is not written).
bool LoadRunPrefs(const CliArgs& args, ParsedOptions& options, ProgramState& state, std::string& error) {
  if (!LoadCliPrefs(args, state.Prefs, state.PrefsFilePath, error)) return false;
  // A server that asks for the account gets the user name with an empty password.
  if (const std::string problem = UnreadablePasswordProblem(state.Prefs); !problem.empty()) CliWarning(problem);
  if (options.values.count("--download-dir") != 0) {
    // A cut text would name another directory.
    if (!FitCliText(options.values["--download-dir"], kPrefsTextCapacity, "--download-dir", true,
                    state.Prefs.DownloadDir, error)) {
      return false;
    }
  }
  if (options.values.count("--ca-file") != 0) state.Prefs.Settings.CaFile = options.values["--ca-file"];
  if (options.switches.count("--insecure") != 0) state.Prefs.Settings.AcceptInvalidCerts = true;
  return true;
}

void PrintSummaryJson(const std::string& command, const ProgramState& state, RunMode mode,
                      const RunOutcome& outcome, int status, const std::string& main_page) {
  JsonOut out;
  JsonBeginObject(out);
  JsonMember(out, "command", command);
  JsonMember(out, "project", state.CurrentProjectPath);
  JsonMember(out, "mode", mode == RunMode::kUpdate ? "update" : "rebuild");
  JsonMember(out, "outcome", EndName(outcome.end));
  JsonMember(out, "exit-status", status);
  JsonMember(out, "resources-processed", int64_t{outcome.processed});
  JsonMember(out, "resources-failed", int64_t{outcome.failed});
  JsonMember(out, "skipped-robots", int64_t{outcome.skipped_robots});
  JsonMember(out, "entries-refused", int64_t{outcome.refused});
  JsonMember(out, "map-full", outcome.map_full);
  JsonMember(out, "main-page", main_page);
  JsonEndObject(out);
  JsonPrint(out);
}

// Runs the loaded project and reports: progress on standard error, the
// summary on standard output. Returns the exit status.
int RunAndReport(const CliArgs& args, ProgramState& state, RunMode mode, int64_t timeout_seconds, bool json) {
  const bool live = ::isatty(STDERR_FILENO) == 1;
  TerminalHost host(stderr, live, 0, args.quiet);
  InstallInterruptHandler();
  SockSetFetchTimeout(static_cast<int>(timeout_seconds * 1000));
  const RunOutcome outcome = RunDownload(*state.CurrentProject, state.Prefs, state.CurrentProjectPath, mode, &host);
  int status = ExitStatus(outcome);
  // A stop signal stops the run wherever it came, even after the last item.
  if (InterruptArrived() && status == kExitOk) status = kExitInterrupted;
  RemoveInterruptHandler();
  std::string main_page;
  if (outcome.started && !state.CurrentProject->LocalDir.empty()) {
    main_page = AbsolutePath(JoinPath(state.CurrentProject->LocalDir, kIndexPageName));
  }

  if (json) {
    PrintSummaryJson(args.command, state, mode, outcome, status, main_page);
    return status;
  }
  if (outcome.map_full) std::printf("the copy is incomplete: the address map is full\n");
  if (outcome.skipped_robots > 0) std::printf("skipped (robots.txt): %d\n", static_cast<int>(outcome.skipped_robots));
  if (outcome.started) std::fputs(RunReportLines(outcome.report).c_str(), stderr);
  if (outcome.failed > 0) std::fprintf(stderr, "resources failed: %d\n", static_cast<int>(outcome.failed));
  std::printf("resources processed: %d\n", static_cast<int>(outcome.processed));
  if (args.command == "copy" && !main_page.empty()) std::printf("main page: %s\n", Printable(main_page).c_str());
  std::fflush(stdout);
  return status;
}

// The project file's name for a host: letters, digits, "." and "-" kept
// (letters in lower case), everything else (the port's ":", an IPv6
// address's brackets and colons) made "_", so the name is one plain file
// name. "" when nothing usable is left.
std::string ProjectNameForHost(std::string_view host) {
  std::string name;
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '[' || c == ']') continue;
    if (std::isalnum(byte) != 0 && byte < 0x80) {
      name += static_cast<char>(std::tolower(byte));
    } else if (c == '-' || (c == '.' && !name.empty())) {
      name += c;
    } else {
      name += '_';
    }
  }
  if (name.find_first_not_of("._") == std::string::npos) return std::string();
  return name;
}

}  // namespace

// rebuild|update FILE.ORV [run options]
int CmdRun(const CliArgs& args) {
  ParsedOptions options;
  std::string error;
  if (!ParseOptions(args.args, RunOptionSpecs(), options, error)) return CliBadInput(error);
  if (options.positional.size() != 1) return CliBadInput(args.command + " needs exactly one project file");
  int64_t timeout_seconds = 0;
  if (!CheckRunOptions(options, timeout_seconds, error)) return CliBadInput(error);

  // This command's program state: the project it copies and the preferences.
  ProgramState state;
  state.CurrentProjectPath = options.positional[0];
  if (!LoadProjectForCli(state.CurrentProjectPath, *state.CurrentProject, error)) return CliBadInput(error);
  if (ListCount(state.CurrentProject->Entries) == 0) {
    return CliBadInput(state.CurrentProjectPath + ": the project has no entries");
  }
  if (!LoadRunPrefs(args, options, state, error)) return CliBadInput(error);
  const RunMode mode = args.command == "update" ? RunMode::kUpdate : RunMode::kRebuild;
  return RunAndReport(args, state, mode, timeout_seconds, options.Has("--json"));
}

// copy URL [DIR] [entry options] [run options]
int CmdCopy(const CliArgs& args) {
  ParsedOptions options;
  std::string error;
  std::vector<OptionSpec> specs = EntryOptionSpecs(EntryOptionForms::kSet);
  for (const OptionSpec& spec : RunOptionSpecs()) specs.push_back(spec);
  if (!ParseOptions(args.args, specs, options, error)) return CliBadInput(error);
  if (options.positional.empty() || options.positional.size() > 2) {
    return CliBadInput("usage: orvale-cli copy URL [DIR] [options]");
  }
  int64_t timeout_seconds = 0;
  if (!CheckRunOptions(options, timeout_seconds, error) || !CheckEntryOptions(options, error)) {
    return CliBadInput(error);
  }
  const std::string& url = options.positional[0];
  if (url.empty()) return CliBadInput("the address is empty");
  // Stored with its scheme, so the next copy of the same address finds it.
  const bool has_scheme = StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
  if (!has_scheme && url.find("://") != std::string::npos) {
    return CliBadInput("\"" + url + "\": only http and https addresses are copied");
  }
  std::string address;
  if (!FitCliText(has_scheme ? url : "http://" + url, kEntryTextCapacity, "the address", true, address, error)) {
    return CliBadInput(error);
  }
  std::string host;
  if (!UrlSplit(address, &host, nullptr, nullptr, UrlSchemes::kWithHttps) || host.empty()) {
    return CliBadInput("\"" + url + "\" is not a web address");
  }
  const std::string name = ProjectNameForHost(host);
  if (name.empty()) return CliBadInput("\"" + url + "\" names no host a project file can be named after");
  const std::string dir = options.positional.size() == 2 ? options.positional[1] : std::string(".");
  if (!IsDirectoryPath(dir)) return CliBadInput(dir + ": is not a directory");

  ProgramState state;
  state.CurrentProjectPath = options.positional.size() == 2 ? JoinPath(dir, name + ".orv") : name + ".orv";
  const std::string& path = state.CurrentProjectPath;
  RunMode mode = RunMode::kRebuild;
  bool changed = true;
  if (KindOf(path) != PathKind::kMissing) {
    if (!LoadProjectForCli(path, *state.CurrentProject, error)) return CliBadInput(error);
    mode = RunMode::kUpdate;
    const int32_t index = FindEntryByUrl(*state.CurrentProject, address);
    if (index >= 0) {
      changed = ApplyEntryOptions(options, *ListGet(state.CurrentProject->Entries, index));
    } else {
      // Another address of the host: one more entry; the update fetches what is new.
      std::unique_ptr<Entry> entry = NewEntryFromAddress(address);
      ApplyEntryOptions(options, *entry);
      if (ListAppend(state.CurrentProject->Entries, std::move(entry)) < 0) {
        return CliBadInput(path + ": the project already holds the most entries it can (" +
                           std::to_string(kListLimit) + ")");
      }
    }
  } else {
    std::unique_ptr<Entry> entry = NewEntryFromAddress(address);
    ApplyEntryOptions(options, *entry);
    ListAppend(state.CurrentProject->Entries, std::move(entry));
    // Copying again asks the server for every page that changed, as a user
    // of a one-step copy expects.
    state.CurrentProject->DaysUpdate = 0;
  }
  if (!LoadRunPrefs(args, options, state, error)) return CliBadInput(error);
  if (changed) {
    if (FileFailure failure; !WriteProjectFile(path, *state.CurrentProject, &failure)) {
      return CliFailure(path + ": could not be written (" + FailureText(failure) + ")");
    }
  }
  return RunAndReport(args, state, mode, timeout_seconds, options.Has("--json"));
}

}  // namespace orv
