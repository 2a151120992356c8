/*
 * Turns the command line into a command with its options, and loads the project and preferences
 * files that commands work on. SplitCommandLine comes first and takes the options common to all
 * commands; what is left in CliArgs goes through ParseOptions with the command's own table.
 * Functions that can fail return false and leave the text in `error`, so the caller chooses
 * between CliBadInput and CliFailure, which print it and give back the exit status. Warnings are
 * printed at once and do not stop the work. All these messages pass through Printable, because
 * file names and arguments may hold control characters.
 */
#include "cli/cli_common.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "base/configured_texts.h"
#include "base/paths.h"
#include "base/record_file.h"
#include "base/texts.h"
#include "crawl/crawl_state.h"
#include "model/password_protect.h"
#include "model/preferences_file.h"
#include "model/project_file.h"

namespace orv {

namespace {

// Tells "-1" from an option, so that it reaches the command as a value and can be refused for its
// range. "-" and "-q" do not count.
bool LooksLikeNumber(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

// Hands the status back so that a command can print and return in one statement.
int ErrorLine(const std::string& message, int status) {
  // The newline is added after Printable, which would turn it into "?".
  std::string line = "orvale-cli: " + Printable(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return status;
}

}  // namespace

// Unknown options are not refused here, since only the command knows its own: behind the command
// they go to `args` for ParseOptions.
bool SplitCommandLine(int argc, char** argv, CliArgs& out, std::string& error) {
  out = CliArgs{};
  bool literal = false;  // after "--": nothing is an option any more
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (!literal) {
      if (arg == "--prefs") {
        if (i + 1 >= argc) {
          error = "--prefs needs a file name";
          return false;
        }
        // The next argument is taken whatever it looks like: "--prefs --help" names a file
        // "--help".
        out.prefs_path = argv[++i];
        if (out.prefs_path.empty()) {
          error = "--prefs needs a file name";
          return false;
        }
        continue;
      }
      if (arg.rfind("--prefs=", 0) == 0) {
        out.prefs_path = arg.substr(8);
        if (out.prefs_path.empty()) {
          error = "--prefs needs a file name";
          return false;
        }
        continue;
      }
      // The bare word "help" counts only before the command: "help copy" asks for the help of
      // copy, while in "add help" it is an ordinary argument.
      if (arg == "--help" || arg == "-h" || (out.command.empty() && arg == "help")) {
        out.help = true;
        continue;
      }
      if (arg == "--version") {
        out.version = true;
        continue;
      }
      if (arg == "-q" || arg == "--quiet") {
        out.quiet = true;
        continue;
      }
      if (arg == "--") {
        literal = true;
        if (!out.command.empty()) out.args.push_back(arg);  // the command's parser needs it too
        continue;
      }
    }
    if (out.command.empty()) {
      out.command = arg;
    } else {
      out.args.push_back(arg);
    }
  }
  return true;
}

bool ParseOptions(const std::vector<std::string>& args, std::initializer_list<OptionSpec> specs,
                  ParsedOptions& out, std::string& error) {
  // The explicit vector selects the overload below; passing `specs` on as it is would call this
  // one again.
  return ParseOptions(args, std::vector<OptionSpec>(specs), out, error);
}

// Sorts arguments into positional ones, switches and values. Switches form a set, so a repeated
// one changes nothing, and their order is lost: whether "--images" and "--no-images" may stand
// together is for the caller to check.
bool ParseOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, ParsedOptions& out,
                  std::string& error) {
  out = ParsedOptions{};
  bool literal = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument is tested before arg[0] is read and stays positional, so a command sees
    // that it was given and can refuse it.
    if (literal || arg == "-" || arg.empty() || arg[0] != '-' || LooksLikeNumber(arg)) {
      out.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      literal = true;
      continue;
    }
    std::string name = arg;
    std::string value;
    bool inline_value = false;
    std::size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inline_value = true;
    }
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs) {
      if (name == s.name) spec = &s;
    }
    if (spec == nullptr) {
      error = "unknown option " + name;
      return false;
    }
    if (!spec->takes_value) {
      if (inline_value) {
        error = name + " takes no value";
        return false;
      }
      out.switches.insert(name);
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      // Takes the next argument even if it starts with "-", so "--timeout -1" yields "-1" and the
      // command can judge the number.
      value = args[++i];
    }
    // When an option is repeated, the last value wins.
    out.values[name] = value;
  }
  return true;
}

// Accepts an optional sign and then digits only: "1x", "" and "-" fail. `out` is written only on
// success, so the caller's earlier value survives a refusal.
bool ParseNumber(std::string_view text, int64_t min, int64_t max, int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the product cannot overflow: a value of at most 2^40 times 10
    // plus 9 is about 1.1e13, well inside int64_t.
    if (value > (int64_t{1} << 40)) return false;  // far beyond every field
  }
  if (negative) value = -value;
  if (value < min || value > max) return false;
  out = value;
  return true;
}

// Returns false for any other word, such as "maybe", and leaves `out` as it was.
bool ParseFlag(std::string_view text, uint8_t& out) {
  for (const char* on : {"1", "on", "yes", "true"}) {
    if (EqualsNoCase(text, on)) {
      out = 1;
      return true;
    }
  }
  for (const char* off : {"0", "off", "no", "false"}) {
    if (EqualsNoCase(text, off)) {
      out = 0;
      return true;
    }
  }
  return false;
}

void CliWarning(const std::string& message) { ErrorLine("warning: " + message, kExitOk); }

int CliBadInput(const std::string& message) { return ErrorLine(message, kExitBadInput); }
int CliFailure(const std::string& message) { return ErrorLine(message, kExitFailure); }

bool LoadProjectForCli(const std::string& path, Project& project, std::string& error) {
  struct stat st {};
  // Only a directory is caught here. If stat fails, the reader below runs anyway and reports the
  // cause.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = path + ": is a directory, not a project file";
    return false;
  }
  std::string warning;
  switch (ReadProjectFileStatus(path, project, &warning)) {
    case ProjectReadStatus::kOk:
      if (!warning.empty()) CliWarning(path + ": " + warning);
      return true;
    case ProjectReadStatus::kCannotOpen:
      // errno must be read before any other call can change it.
      error = path + ": cannot be read (" + std::strerror(errno) + ")";
      return false;
    case ProjectReadStatus::kNotProject:
      error = path + ": not an Orvale project file";
      return false;
    case ProjectReadStatus::kDamaged:
      error = path + ": the project file is damaged or cut short";
      return false;
  }
  return false;
}

std::string CliPrefsPath(const CliArgs& args) {
  return args.prefs_path.empty() ? DefaultPrefsFilePath() : args.prefs_path;
}

// Fills `prefs` with the defaults first, so a missing file still gives a complete set. `path` is
// set even then, which tells the caller where the file belongs.
bool LoadCliPrefs(const CliArgs& args, Preferences& prefs, std::string& path, std::string& error) {
  PrepareConfiguredTexts();
  SetPreferenceDefaults(prefs);
  path = CliPrefsPath(args);
  if (path.empty()) {
    error = "no preferences file: neither HOME nor XDG_CONFIG_HOME gives a directory";
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing file counts as first use. Other errors, such as no permission, must stop the
    // command, or it would go on with defaults in place of the user's settings.
    if (errno == ENOENT) return true;  // first use: the defaults
    error = path + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = path + ": is a directory, not a preferences file";
    return false;
  }
  // Opened once just to compare the signature, and closed again before ReadPreferencesFile gets
  // the path. A foreign file is refused before any value is read from it.
  auto probe = RfOpenDefault(path, kRfRead);
  if (!probe) {
    error = path + ": cannot be read (" + std::strerror(errno) + ")";
    return false;
  }
  bool signed_ok = RfCheckSignature(*probe, ConfiguredText(TextId::kPrefsSignature));
  RfClose(std::move(probe));
  if (!signed_ok) {
    error = path + ": not an Orvale preferences file";
    return false;
  }
  std::string warning;
  ReadPreferencesFile(prefs, path, &warning);
  if (!warning.empty()) CliWarning(path + ": " + warning);
  return true;
}

// An empty result means no problem: either no password is stored, or it was decoded. A stored form
// without a readable password is the case to report.
std::string UnreadablePasswordProblem(const Preferences& prefs) {
  if (prefs.HttpPasswordStored.empty() || !prefs.HttpPassword.empty()) return std::string();
  std::string problem = PasswordKeyProblem();
  if (problem.empty()) {
    problem = "the key file " + PasswordKeyPath(false) + " does not open it (another key made it, or it is damaged)";
  }
  return "the stored HTTP password cannot be read: " + problem;
}

// Drops one leading "./", so "./a.orv" in /srv becomes "/srv/a.orv"; "../a.orv" keeps its dots. If
// the working directory cannot be found, the path comes back as it was.
std::string AbsolutePath(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  char here[4096];
  if (::getcwd(here, sizeof here) == nullptr) return path;
  std::string whole = JoinPath(here, path.rfind("./", 0) == 0 ? path.substr(2) : path);
  return whole;
}

std::string CutEntryText(std::string_view text) { return CutToField(text, kEntryTextCapacity); }

std::string Printable(std::string_view text) {
  // Every status line passes here: most have nothing to replace.
  // Eight bytes at a time: any byte below 0x20, or equal to 0x7F or 0xC2.
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  // Subtracting n from each byte sets the top bit of those below n: 0x0A - 0x20 gives 0xEA, 0x41 -
  // 0x20 gives 0x21. ~word leaves out bytes from 0x80 up. A borrow can mark a wrong byte only
  // above one that truly matched, so the yes or no for the whole word stays right.
  const auto has_below = [](uint64_t word, uint64_t n) { return ((word - kOnes * n) & ~word & kHighs) != 0; };
  // The XOR at the call turns the wanted byte into 0, which this then finds.
  const auto has_zero = [](uint64_t word) { return ((word - kOnes) & ~word & kHighs) != 0; };
  bool replace = false;
  std::size_t at = 0;
  for (; !replace && at + 8 <= text.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    replace = has_below(word, 0x20) || has_zero(word ^ (kOnes * 0x7F)) || has_zero(word ^ (kOnes * 0xC2));
  }
  for (; !replace && at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    replace = byte < 0x20 || byte == 0x7F || byte == 0xC2;
  }
  if (!replace) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += '?';
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';  // U+0080 to U+009F: a terminal may take U+009B for the escape that starts a command
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Shortening a value that names something, such as a folder, would make it name another, so with
// `identifying` a long one is refused. Other texts are cut with a warning.
bool FitCliText(std::string_view value, std::size_t capacity, const std::string& what, bool identifying,
                std::string& out, std::string& error) {
  // `capacity` must be at least 1, as 0 would wrap to a huge limit. A capacity of 200 lets 199
  // characters through.
  const std::size_t most = capacity - 1;
  if (value.size() <= most) {
    out.assign(value);
    return true;
  }
  if (identifying) {
    error = what + " is " + std::to_string(value.size()) + " characters long, more than the " +
            std::to_string(most) + " that fit (nothing written)";
    return false;
  }
  CliWarning(what + " cut to its first " + std::to_string(most) + " characters");
  out = CutToField(value, capacity);
  return true;
}

bool CopyDirForCli(const CliArgs& args, const ParsedOptions& opts, const std::string& path, Preferences& prefs,
                   std::string& dir, std::string& error) {
  // Loaded only to refuse a bad project file early; its contents are not handed on.
  std::unique_ptr<Project> project = NewProject();
  if (!LoadProjectForCli(path, *project, error)) return false;
  std::string prefs_path;
  if (!LoadCliPrefs(args, prefs, prefs_path, error)) return false;
  const auto download_dir = opts.values.find("--download-dir");
  // Replaces the folder in `prefs` in memory only, and has to come before LocalBaseDirFor, which
  // works from `prefs`.
  if (download_dir != opts.values.end() &&
      !FitCliText(download_dir->second, kPrefsTextCapacity, "--download-dir", true, prefs.DownloadDir, error)) {
    return false;
  }
  if (LocalBaseDirFor(prefs, path, dir) != LocalDirStatus::kOk) {
    error = path + ": the local directory's name is too long";
    return false;
  }
  return true;
}

}  // namespace orv
