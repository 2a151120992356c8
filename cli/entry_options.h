#pragma once
// The entry options of add, edit and copy: the options each command accepts
// and how they change an entry.
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "model/project.h"

namespace orv {

enum class EntryOptionForms {
  kSet,        // --images, --levels N, ...
  kSetAndUnset  // the same, each also in a --no- form (--no-images, --no-description, ...)
};

// The option specs of the entry options.
std::vector<OptionSpec> EntryOptionSpecs(EntryOptionForms forms);

// Checks the entry options given in `opts`: a --levels that is no number from
// 1 to 99, or an option given together with its --no- form, is refused
// (false, `error` set). Nothing is changed.
bool CheckEntryOptions(const ParsedOptions& opts, std::string& error);

// Applies checked options to `entry`: switches on (or off with --no-), texts
// set (cut to what the field holds, with a warning) or emptied, --levels set
// (--no-levels: back to 1). Returns whether any option was given.
bool ApplyEntryOptions(const ParsedOptions& opts, Entry& entry);

// The usage lines of the entry options, for --help.
const char* EntryOptionsUsage();

}  // namespace orv
