#pragma once
// The commands of orvale-cli. Each takes the parsed command line and returns
// the process exit status (see cli_common.h).
#include "cli/cli_common.h"

namespace orv {

// new FILE.ORV [--force]
int CmdNew(const CliArgs& args);
// add FILE.ORV URL [options]
int CmdAdd(const CliArgs& args);
// edit FILE.ORV N [options]
int CmdEdit(const CliArgs& args);
// remove FILE.ORV N
int CmdRemove(const CliArgs& args);
// move FILE.ORV N M
int CmdMove(const CliArgs& args);
// view FILE.ORV
int CmdView(const CliArgs& args);
// copy URL [DIR] [options]
int CmdCopy(const CliArgs& args);
// set FILE.ORV NAME VALUE
int CmdSet(const CliArgs& args);
// list FILE.ORV
int CmdList(const CliArgs& args);
// prefs show | prefs set NAME VALUE
int CmdPrefs(const CliArgs& args);
// verify FILE.ORV [--json]
int CmdVerify(const CliArgs& args);
// check-link ...
int CmdCheckLink(const CliArgs& args);
// rebuild ... / update ... (args.command tells which)
int CmdRun(const CliArgs& args);

}  // namespace orv
