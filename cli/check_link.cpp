#include <cstdio>

#include "cli/commands.h"

namespace orv {

int CmdCheckLink(const CliArgs& args) {
  (void)args;
  return CliBadInput("check-link is not available yet");
}

}  // namespace orv
