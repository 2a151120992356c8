// orvale-cli: the command-line front end over the same modules as the GUI.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "base/configured_texts.h"
#include "base/safe_alloc.h"
#include "cli/cli_common.h"
#include "cli/commands.h"
#include "model/project_options.h"

namespace orv {
namespace {

// One row of the command table, which serves dispatch, the general usage and the help of a single
// command. The two flags have defaults, so most rows leave them out.
struct Command {
  const char* name;
  // Gets the whole CliArgs, since one function may serve several rows: rebuild and update share
  // CmdRun, which tells them apart by args.command.
  int (*run)(const CliArgs& args);
  const char* usage;  // the synopsis after "orvale-cli"
  const char* help;   // what it does and its options, for COMMAND --help
  bool project_options = false;  // --help lists the project options too
  bool user_settings = false;     // ... or the per-user settings
};

// A macro and not a constant, because adjacent string literals join at compile time and each row
// needs its help as one literal. Shared by copy, add and edit; the limits in the text are typed by
// hand and have to follow the model's.
#define ORV_ENTRY_OPTIONS                                                          \
  "  --description TEXT   the entry's description (cut to 199 characters)\n"     \
  "  --levels N           link depth, 1 to 99 (1: the start page and what it uses)\n" \
  "  --disabled           the entry is kept but not copied\n"                      \
  "  --images --audio --video --java --activex --plugins --other\n"                \
  "                       copy files of that type too\n"                           \
  "  --external           follow links to other hosts\n"                           \
  "  --same-dir           follow only links in or below the start's directory\n"  \
  "  --include PATTERNS   follow only links that hold one of the patterns\n"       \
  "  --exclude PATTERNS   never follow links that hold one of the patterns\n"

// Joined into the help of copy, rebuild and update in the same way. Status 130 is named here
// because the closing line of the command help lists only 0, 1 and 2.
#define ORV_RUN_OPTIONS                                                                 \
  "  --download-dir DIR   copy below DIR instead of the download-dir preference\n"    \
  "  --timeout SECONDS    connect plus reply header, and each 1 KiB of a body, within\n" \
  "                       SECONDS (default 60, 0 = none)\n"                              \
  "  --ca-file FILE       also trust the CA certificates (PEM) in FILE, for this run\n" \
  "  --insecure           accept invalid certificates, for this run\n"                  \
  "  --json               the summary as one JSON object on standard output\n"          \
  "Progress goes to standard error (-q: none). Ctrl-C, SIGTERM or SIGHUP stops the\n"   \
  "run as a confirmed Cancel: the map of local names is saved, exit status 130.\n"

// Main finds a command by comparing its name with the first field, and PrintUsage lists the rows
// in this order. Each synopsis repeats the command name, since the usage lines print it as it
// stands. Names must be unique: the search does not stop at a match, so a later duplicate would
// win.
constexpr Command kCommands[] = {
    {"copy", CmdCopy, "copy URL [DIR] [entry options] [run options]",
     "Copies a site in one step. The project file DIR/HOST.orv (DIR: the current\n"
     "directory) is made with one entry for URL and copied afresh the first time;\n"
     "later copies of the same URL update it (asking the server only for what\n"
     "changed), another URL of the host becomes one more entry. The entry options\n"
     "change the entry; the last line names the copy's main.htm.\n"
     "Entry options:\n" ORV_ENTRY_OPTIONS "Run options:\n" ORV_RUN_OPTIONS},
    {"new", CmdNew, "new FILE.ORV [--force]",
     "Writes a new empty project; an existing file is replaced only with --force.\n"},
    {"add", CmdAdd, "add FILE.ORV URL [entry options]",
     "Appends an entry for URL (at most 199 characters) to the project.\n"
     "Entry options:\n" ORV_ENTRY_OPTIONS},
    {"edit", CmdEdit, "edit FILE.ORV N [--url URL] [entry options] [--no-OPTION]",
     "Changes entry N (from 1, as list numbers them). Each entry option also has a\n"
     "--no- form: --no-images turns the switch off, --no-disabled enables the\n"
     "entry, --no-description and the other texts empty them, --no-levels sets 1.\n"
     "  --url URL            the entry's start address\n"
     "Entry options:\n" ORV_ENTRY_OPTIONS},
    {"remove", CmdRemove, "remove FILE.ORV N", "Deletes entry N (from 1) from the project.\n"},
    {"move", CmdMove, "move FILE.ORV N M",
     "Moves entry N to place M (both from 1); the others keep their order. A run\n"
     "copies the entries in the order of the list.\n"},
    {"set", CmdSet, "set FILE.ORV NAME VALUE",
     "Changes the project's description, its days-update (0 to 32767: days before\n"
     "update asks for a page again; 0 asks for every page) or one of the project\n"
     "options below.\n",
     true},
    {"list", CmdList, "list FILE.ORV [--json]",
     "Shows the project, its options and its entries (--json: as one JSON object).\n"},
    {"view", CmdView, "view FILE.ORV [--download-dir DIR]",
     "Opens the copy's main.htm in the web browser: the web-browser preference when\n"
     "it is set, else the desktop's browser for http addresses. The page is one\n"
     "argument of the browser; no shell is involved.\n"},
    {"prefs", CmdPrefs, "prefs show [--json] | prefs set NAME VALUE",
     "Shows or changes the preferences. NAME is one of download-dir, web-browser,\n"
     "min-disk-space, max-retries, use-proxy, proxy-address, proxy-port, http-user,\n"
     "http-password (stored encrypted, never shown), show-about, or one of the\n"
     "per-user settings below.\n",
     false, true},
    {"check-link", CmdCheckLink,
     "check-link FILE.ORV ENTRY LINK [--base URL] [--map FILE] [--offline] [--tag TAG | --css]",
     "Tells whether the link scanner would follow LINK on a page of entry number\n"
     "ENTRY (from 1), by which rule, and which local name it gets; asks the host's\n"
     "robots.txt unless --offline. --map file.bin keeps the names of that earlier\n"
     "run. --tag gives the tag the link stands in (\"img srcset\", \"link rel=next\"),\n"
     "--css a stylesheet; by default it is an A tag's HREF.\n"},
    {"verify", CmdVerify, "verify FILE.ORV [--json] [--download-dir DIR]",
     "Checks the copy on disk without the network: every reference of its pages\n"
     "and stylesheets opens locally (a file of the copy), online (an http or https\n"
     "address) or is missing; prints the counts and the missing references\n"
     "(--json: as one JSON object). Exit status 0 when none is missing, else 1.\n"},
    {"rebuild", CmdRun, "rebuild FILE.ORV [run options]",
     "Copies every enabled entry afresh.\nRun options:\n" ORV_RUN_OPTIONS},
    {"update", CmdRun, "update FILE.ORV [run options]",
     "Copies again what changed since the last run, keeping the local names.\n"
     "Run options:\n" ORV_RUN_OPTIONS},
};

#undef ORV_ENTRY_OPTIONS
#undef ORV_RUN_OPTIONS

// One line per option of a table: name, what it takes, what it does.
void PrintOptionTable(std::FILE* to, std::span<const OptionInfo> table) {
  // The rows come from the option tables of the model, so an option added there appears in the
  // help without a change here.
  for (const OptionInfo& row : table) {
    std::string takes;
    switch (row.kind) {
      case OptionKind::kSwitch: takes = "on|off"; break;
      // The range is built from the row's own limits: min 0 and max 10 would show as "0-10".
      case OptionKind::kNumber: takes = std::to_string(row.min) + "-" + std::to_string(row.max); break;
      case OptionKind::kText: takes = "TEXT"; break;
    }
    // Name and accepted value are joined first so that they are padded as one column. A head
    // longer than 22 characters is not cut; it pushes its help text to the right.
    const std::string head = std::string(row.name) + " " + takes;
    // The help text is given by length and pointer, so printing it does not rely on a terminating
    // NUL.
    std::fprintf(to, "  %-22s %.*s\n", head.c_str(), static_cast<int>(row.help.size()), row.help.data());
  }
}

// The stream is a parameter because the same text answers --help on standard output and a missing
// command on standard error.
void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: orvale-cli [--prefs FILE] [-q] COMMAND [ARGS]\n\n");
  std::fprintf(to, "%s copies web sites to the local disk. Commands:\n",
               ConfiguredText(TextId::kProductTitle).c_str());
  for (const Command& c : kCommands) std::fprintf(to, "  %s\n", c.usage);
  std::fprintf(to, "\n\"orvale-cli COMMAND --help\" tells more about one command.\n");
  std::fprintf(to, "\nProject options (set), each on by default; off, 1 connection and no delay\n"
                   "copy the plain way:\n");
  PrintOptionTable(to, ProjectOptionTable());
  std::fprintf(to, "\nPer-user settings (prefs set):\n");
  PrintOptionTable(to, UserSettingTable());
  std::fprintf(to,
               "\n--prefs FILE uses FILE instead of the default preferences file.\n"
               "-q, --quiet: no progress, only errors and the summary. --version: the version.\n"
               "Exit status: 0 done, 1 the work failed, 2 bad command line or input file.\n");
}

// Writes to standard output without checking for errors; Main flushes afterwards and turns a
// failure into the exit status.
void PrintCommandHelp(const Command& c) {
  std::printf("usage: orvale-cli %s\n\n%s", c.usage, c.help);
  // True for set alone, whose NAME may be any option of this table; the per-user table below
  // belongs to prefs in the same way.
  if (c.project_options) {
    std::printf("Project options:\n");
    PrintOptionTable(stdout, ProjectOptionTable());
  }
  if (c.user_settings) {
    std::printf("Per-user settings:\n");
    PrintOptionTable(stdout, UserSettingTable());
  }
  std::printf("Exit status: 0 done, 1 the work failed, 2 bad command line or input file.\n");
}

// Settles the command line in a fixed order: split it, look the command up, then answer --help,
// --version, a missing command and an unknown one, and only then run. Everything before the last
// step leaves project files alone, so "copy URL --help" copies nothing.
int Main(int argc, char** argv) {
  InstallSafeAlloc();
  // Stands ahead of the first use of ConfiguredText, in PrintUsage and the --version line.
  PrepareConfiguredTexts();
  CliArgs args;
  std::string error;
  if (!SplitCommandLine(argc, argv, args, error)) return CliBadInput(error);
  // Stays null both for no command and for an unknown one; args.command tells the two apart below.
  const Command* command = nullptr;
  for (const Command& c : kCommands) {
    if (args.command == c.name) command = &c;
  }
  // Tested before --version, so help wins when both are given.
  if (args.help) {
    if (command != nullptr) {
      // Only the command word counts here; its other arguments are not looked at, so "add --help"
      // works without a file or URL.
      PrintCommandHelp(*command);
    } else if (args.command.empty()) {
      PrintUsage(stdout);
    } else {
      // Help for a command that does not exist is bad input and does not fall back to the general
      // usage.
      return CliBadInput("unknown command " + args.command + " (see orvale-cli --help)");
    }
    // Output may still sit in the buffer, and a full disk or closed pipe may show only at the
    // flush. Without this test such a loss would end with status 0.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  // Comes before the checks of the command, so --version answers even beside an unknown one.
  if (args.version) {
    std::printf("orvale-cli (%s) %s\n", ConfiguredText(TextId::kProductTitle).c_str(), ORVALE_VERSION);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  if (args.command.empty()) {
    // Nobody asked for this text, so it goes to standard error and a script reading standard
    // output gets nothing.
    PrintUsage(stderr);
    return kExitBadInput;
  }
  // The pointer is followed right below, so this test has to stay ahead of the call.
  if (command == nullptr) return CliBadInput("unknown command " + args.command + " (see orvale-cli --help)");
  // The command's status is passed on unchanged, so it may be one other than the three constants,
  // such as the 130 of a stopped run.
  return command->run(args);
}

}  // namespace
}  // namespace orv

// The entry point has to be in the global namespace; orv::Main is reachable from here because an
// unnamed namespace's names are visible in the one around it.
int main(int argc, char** argv) { return orv::Main(argc, argv); }
