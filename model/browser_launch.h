#pragma once
// Building the browser's command from the desktop's http command template,
// and turning it into a program and argument list that is started without a
// shell.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/preferences.h"

namespace orv {

inline constexpr std::size_t kBrowserCommandTemplateCapacity = 255;  // 254 characters
inline constexpr std::size_t kBrowserCommandCapacity = 500;   // 499 characters

// The command line for `target`: the template copied with its first "%1" or
// "-h" replaced by the target and everything after it dropped; any other "%x"
// or "-x" pair is dropped, and a lone "%" or "-" at the end ends the command.
// A template without a placeholder gets a blank and the target appended.
// False (out emptied) when the result would not fit kBrowserCommandCapacity.
bool BuildBrowserCommand(std::string& out, std::string_view command_template, std::string_view target);

// A program and its arguments, ready to be started directly.
struct LaunchPlan {
  std::string program;
  std::vector<std::string> arguments;
};

// The plan for the template: the command built as above, split into words at
// blanks outside double quotes, the target always one argument of its own
// (or glued to the word it directly follows, as in "--url=%1"). Unlike the
// command line, the program's path and options keep their dashes: only the
// word "-h" counts as a "-" placeholder. Nullopt for an empty template or a
// command that does not fit.
std::optional<LaunchPlan> PlanTemplateLaunch(std::string_view command_template, std::string_view target);

// The plan for a browser named by the user: the program (a path that may be
// quoted, or the first word) with its other words, then the target.
std::optional<LaunchPlan> PlanProgramLaunch(std::string_view browser, std::string_view target);

// One way to open a target, in the order the front ends try them.
struct BrowserCandidate {
  LaunchPlan plan;
  bool from_preference = false;  // the WebBrowser preference (else the desktop's http command)
};

// The ways to open `target`: the WebBrowser preference when it is set (a
// program, or a template of its own when it holds "%1"), then the desktop's
// http command template. A preference that gives no plan is there with an
// empty program (it cannot start). Empty when neither is set.
std::vector<BrowserCandidate> BrowserLaunchCandidates(const Preferences& prefs, std::string_view target);

// Splits at blanks outside double quotes; the quotes themselves are removed.
std::vector<std::string> SplitCommandWords(std::string_view text);

}  // namespace orv
