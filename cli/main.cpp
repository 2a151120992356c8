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

struct Command {
  const char* name;
  int (*run)(const CliArgs& args);
  const char* usage;  // the lines after the name, for --help
};

constexpr Command kCommands[] = {
    {"new", CmdNew, "new FILE.ORV [--force]\n"
                    "      write a new empty project (an existing file only with --force)"},
    {"add", CmdAdd, "add FILE.ORV URL [--description TEXT] [--levels N] [--disabled]\n"
                    "      [--images] [--audio] [--video] [--java] [--activex] [--plugins]\n"
                    "      [--other] [--external] [--same-dir] [--include PATTERNS]\n"
                    "      [--exclude PATTERNS]\n"
                    "      append an entry (levels 1 to 99; texts are cut to 199 characters)"},
    {"set", CmdSet, "set FILE.ORV NAME VALUE\n"
                    "      change the project's description, days-update (0 to 32767) or one\n"
                    "      of the project options below"},
    {"list", CmdList, "list FILE.ORV\n"
                      "      show the project, its options and its entries"},
    {"prefs", CmdPrefs, "prefs show | prefs set NAME VALUE\n"
                        "      show or change the preferences; NAME is one of download-dir,\n"
                        "      web-browser, min-disk-space, max-retries, use-proxy, proxy-address,\n"
                        "      proxy-port, http-user, http-password, show-about, or one of the\n"
                        "      per-user settings below"},
    {"check-link", CmdCheckLink, "check-link FILE.ORV ENTRY LINK [--base URL] [--map FILE] [--offline]\n"
                                 "      tell whether the link scanner would follow LINK on a page of\n"
                                 "      entry number ENTRY (from 1) and which local name it gets;\n"
                                 "      asks the host's robots.txt unless --offline"},
    {"rebuild", CmdRun, "rebuild FILE.ORV [--download-dir DIR] [--timeout SECONDS] [--ca-file FILE] [--insecure]\n"
                        "      copy every enabled entry afresh (Ctrl-C, SIGTERM or SIGHUP stops the\n"
                        "      run: exit status 130);\n"
                        "      --timeout: connect plus reply header, and each 1 KiB of a body,\n"
                        "      within SECONDS (default 60, 0 = none); for this run only,\n"
                        "      --ca-file: also trust the CA certificates (PEM) in FILE,\n"
                        "      --insecure: accept invalid certificates"},
    {"update", CmdRun, "update FILE.ORV [--download-dir DIR] [--timeout SECONDS] [--ca-file FILE] [--insecure]\n"
                       "      copy again what changed since the last run"},
};

// One line per option of a table: name, what it takes, what it does.
void PrintOptionTable(std::FILE* to, std::span<const OptionInfo> table) {
  for (const OptionInfo& row : table) {
    std::string takes;
    switch (row.kind) {
      case OptionKind::kSwitch: takes = "on|off"; break;
      case OptionKind::kNumber: takes = std::to_string(row.min) + "-" + std::to_string(row.max); break;
      case OptionKind::kText: takes = "TEXT"; break;
    }
    const std::string head = std::string(row.name) + " " + takes;
    std::fprintf(to, "  %-22s %.*s\n", head.c_str(), static_cast<int>(row.help.size()), row.help.data());
  }
}

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: orvale-cli [--prefs FILE] COMMAND [ARGS]\n\n");
  std::fprintf(to, "%s copies web sites to the local disk. Commands:\n",
               ConfiguredText(TextId::kProductTitle).c_str());
  for (const Command& c : kCommands) std::fprintf(to, "  %s\n", c.usage);
  std::fprintf(to, "\nProject options (set), each on by default; off, 1 connection and no delay\n"
                   "copy the plain way:\n");
  PrintOptionTable(to, ProjectOptionTable());
  std::fprintf(to, "\nPer-user settings (prefs set):\n");
  PrintOptionTable(to, UserSettingTable());
  std::fprintf(to,
               "\n--prefs FILE uses FILE instead of the default preferences file.\n"
               "Exit status: 0 done, 1 the work failed, 2 bad command line or input file.\n");
}

int Main(int argc, char** argv) {
  InstallSafeAlloc();
  PrepareConfiguredTexts();
  CliArgs args;
  bool help = false;
  std::string error;
  if (!SplitCommandLine(argc, argv, args, help, error)) return CliBadInput(error);
  if (help) {
    PrintUsage(stdout);
    return kExitOk;
  }
  if (args.command.empty()) {
    PrintUsage(stderr);
    return kExitBadInput;
  }
  for (const Command& c : kCommands) {
    if (args.command == c.name) return c.run(args);
  }
  return CliBadInput("unknown command " + args.command + " (see orvale-cli --help)");
}

}  // namespace
}  // namespace orv

int main(int argc, char** argv) { return orv::Main(argc, argv); }
