#include "cli/commands.h"

namespace orv {

int CmdRun(const CliArgs& args) { return CliBadInput(args.command + " is not available yet"); }

}  // namespace orv
