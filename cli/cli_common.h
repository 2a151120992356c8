#pragma once
// Shared helpers of the orvale-cli commands: the parsed command line, option
// parsing, numbers, error lines, and loading a project or the preferences
// with a clear message.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/preferences.h"
#include "model/project.h"

namespace orv {

// Exit statuses of orvale-cli.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;   // the work itself failed (a save, a run)
inline constexpr int kExitBadInput = 2;  // bad command line or input file; nothing written

// The command line with the global options taken out.
struct CliArgs {
  std::string command;             // "new", "add", ...
  std::vector<std::string> args;   // everything after the command, in order
  std::string prefs_path;          // --prefs FILE; "" means the default file
  bool help = false;               // --help or -h: the command's help (the program's without a command)
  bool version = false;            // --version
  bool quiet = false;              // -q or --quiet: no progress, only errors and the summary
};

// Splits argv: "--prefs FILE" (or "--prefs=FILE"), "--help", "-h",
// "--version", "-q" and "--quiet" are taken out wherever they stand (up to a
// "--"), the first other word is the command. False with `error` set for a
// missing --prefs value.
bool SplitCommandLine(int argc, char** argv, CliArgs& out, std::string& error);

// One option a command accepts: "--name" alone (a switch) or "--name VALUE"
// (also written "--name=VALUE").
struct OptionSpec {
  const char* name;  // with the leading "--"
  bool takes_value;
};

struct ParsedOptions {
  std::vector<std::string> positional;
  std::set<std::string> switches;              // names of switches given
  std::map<std::string, std::string> values;   // last value of each value option
  bool Has(const std::string& name) const {
    return switches.count(name) != 0 || values.count(name) != 0;
  }
};

// Parses the command's words against its options. Everything after "--" is
// positional. False with `error` set for an unknown option, a missing value
// or a value given to a switch.
bool ParseOptions(const std::vector<std::string>& args, std::initializer_list<OptionSpec> specs,
                  ParsedOptions& out, std::string& error);
bool ParseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ParsedOptions& out,
                  std::string& error);

// Strict decimal number in [min, max]: optional sign, digits only, nothing
// else. False when the text is not such a number or does not fit.
bool ParseNumber(std::string_view text, int64_t min, int64_t max, int64_t& out);
// "1"/"0", "on"/"off", "yes"/"no", "true"/"false" (any case).
bool ParseFlag(std::string_view text, uint8_t& out);

// Writes "orvale-cli: warning: <message>" as one line to standard error.
void CliWarning(const std::string& message);
// Writes "orvale-cli: <message>" as one line to standard error; returns kExitBadInput.
int CliBadInput(const std::string& message);
// The same, returning kExitFailure.
int CliFailure(const std::string& message);

// Reads a project file into `project` (a fresh one). False with a message
// naming the file and what is wrong (cannot be read, not a project, damaged).
// Options that could not be read are reported as a warning line; the project
// loads with their defaults.
bool LoadProjectForCli(const std::string& path, Project& project, std::string& error);

// The preferences file the command uses: --prefs or the default one.
std::string CliPrefsPath(const CliArgs& args);
// Defaults, then the preferences file of CliPrefsPath() (a missing file leaves
// the defaults). False with `error` set when the file exists but cannot be
// read or is not a preferences file: such a file must not be overwritten.
// Per-user settings that could not be read are reported as a warning line.
bool LoadCliPrefs(const CliArgs& args, Preferences& prefs, std::string& path, std::string& error);

// `text` with every control byte (below 0x20, DEL, and the C1 controls as
// UTF-8 writes them) shown as "?": text from outside must neither break a
// one-field-per-line listing nor drive the terminal.
std::string Printable(std::string_view text);

// A text option's value for a field of `capacity` bytes. An identifying text
// (an address, a directory, a program) that does not fit is refused: false
// with `error` set, since a cut one names something else. Other texts are cut
// with a warning that names `what`.
bool FitCliText(std::string_view value, std::size_t capacity, const std::string& what, bool identifying,
                std::string& out, std::string& error);

// The copy's directory of the project at `path` for a command that reads
// the copy (view, verify): the project and the preferences (`prefs`) loaded, a
// `--download-dir` option applied. False with `error` set (bad input).
bool CopyDirForCli(const CliArgs& args, const ParsedOptions& opts, const std::string& path, Preferences& prefs,
                   std::string& dir, std::string& error);

// Why the stored HTTP password could not be opened, naming the key file and
// what is wrong with it; "" when there is no such password.
std::string UnreadablePasswordProblem(const Preferences& prefs);

// `path` made absolute against the current directory (no links resolved).
std::string AbsolutePath(const std::string& path);

// Text cut to what an entry or project field holds (199 characters).
std::string CutEntryText(std::string_view text);

}  // namespace orv
