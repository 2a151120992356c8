// prefs show / prefs set: the preferences commands of orvale-cli.
#include <cstdio>

#include "base/texts.h"
#include "cli/commands.h"
#include "cli/json_out.h"
#include "model/password_protect.h"
#include "model/preferences_file.h"
#include "model/project_options.h"

namespace orv {

namespace {

// Runs the two preference commands: show prints the stored preferences as text or JSON, and set
// changes one value and writes the file back. Names come from two places, the table of Preferences
// members below and UserSettingTable(), and a set looks in both before it touches the file.
// CmdPrefs parses the words, checks the name, loads the preferences, then either hands them to
// Show or ShowJson or changes the loaded copy and saves it whole. The password is treated apart
// throughout: its state is reported, not its text.
enum class Kind { kText, kWord, kFlag };

// One settable member of Preferences. Only the member pointer that matches kind is set and the
// other two are null, so code must look at kind before it dereferences one.
struct PrefField {
  const char* name;
  Kind kind;
  std::string Preferences::*text;
  uint16_t Preferences::*word;
  uint8_t Preferences::*flag;
};

// Show, ShowJson and the set branch of CmdPrefs all work from this table, so a new row appears in
// both outputs and becomes settable at once. Row order is output order.
constexpr PrefField kFields[] = {
    {"download-dir", Kind::kText, &Preferences::DownloadDir, nullptr, nullptr},
    {"web-browser", Kind::kText, &Preferences::WebBrowser, nullptr, nullptr},
    {"min-disk-space", Kind::kWord, nullptr, &Preferences::MinDiskSpace, nullptr},
    {"max-retries", Kind::kWord, nullptr, &Preferences::MaxRetries, nullptr},
    {"use-proxy", Kind::kFlag, nullptr, nullptr, &Preferences::UseProxy},
    {"proxy-address", Kind::kText, &Preferences::ProxyAddress, nullptr, nullptr},
    {"proxy-port", Kind::kWord, nullptr, &Preferences::ProxyPort, nullptr},
    {"http-user", Kind::kText, &Preferences::HttpUser, nullptr, nullptr},
    {"http-password", Kind::kText, &Preferences::HttpPassword, nullptr, nullptr},
    {"show-about", Kind::kFlag, nullptr, nullptr, &Preferences::ShowAbout},
};

// Compares member pointers, not names. Number and flag rows hold a null text pointer, so they
// compare unequal.
bool IsPassword(const PrefField& f) { return f.text == &Preferences::HttpPassword; }

int Show(const Preferences& prefs, const std::string& path) {
  std::printf("file: %s\n", Printable(path).c_str());
  for (const PrefField& f : kFields) {
    std::string value;
    // Must come before the kText test: the password row is kText too and would otherwise print its
    // value.
    if (IsPassword(f)) {
      const std::string problem = UnreadablePasswordProblem(prefs);
      value = !problem.empty() ? "set, but " + problem : prefs.HttpPassword.empty() ? "not set" : "set";
    } else if (f.kind == Kind::kText) {
      value = prefs.*(f.text);
    } else if (f.kind == Kind::kWord) {
      value = std::to_string(prefs.*(f.word));
    } else {
      value = prefs.*(f.flag) != 0 ? "yes" : "no";
    }
    std::printf("%s: %s\n", f.name, Printable(value).c_str());
  }
  std::printf("last-project: %s\n", Printable(prefs.LastProject).c_str());
  for (const OptionInfo& row : UserSettingTable()) {
    // The length is passed to printf explicitly, so the name needs no terminating zero.
    std::printf("%.*s: %s\n", static_cast<int>(row.name.size()), row.name.data(),
                Printable(UserSettingValue(prefs.Settings, row.name)).c_str());
  }
  for (const NamedText& unknown : prefs.Settings.Unknown) {
    std::printf("%s: %s (not known to this version; kept)\n", Printable(unknown.Name).c_str(), Printable(unknown.Value).c_str());
  }
  // Output is buffered, so a failed write may only surface at the flush; its result decides the
  // exit code.
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

int ShowJson(const Preferences& prefs, const std::string& path) {
  JsonOut out;
  JsonBeginObject(out);
  JsonMember(out, "file", path);
  for (const PrefField& f : kFields) {
    JsonName(out, f.name);
    if (IsPassword(f)) {
      // Never the password itself: whether one is stored and usable.
      JsonString(out, !UnreadablePasswordProblem(prefs).empty() ? "unreadable"
                      : prefs.HttpPassword.empty()              ? "not-set"
                                                                : "set");
    } else if (f.kind == Kind::kText) {
      JsonString(out, prefs.*(f.text));
    } else if (f.kind == Kind::kWord) {
      JsonInt(out, prefs.*(f.word));
    } else {
      JsonBool(out, prefs.*(f.flag) != 0);
    }
  }
  JsonMember(out, "last-project", prefs.LastProject);
  JsonName(out, "settings");
  JsonBeginObject(out);
  for (const OptionInfo& row : UserSettingTable()) {
    JsonName(out, row.name);
    const std::string value = UserSettingValue(prefs.Settings, row.name);
    int64_t n = 0;
    if (row.kind == OptionKind::kSwitch) {
      JsonBool(out, value == "on");
    } else if (row.kind == OptionKind::kNumber && ParseNumber(value, 0, int64_t{1} << 32, n)) {
      JsonInt(out, n);
    } else {
      JsonString(out, value);
    }
  }
  JsonEndObject(out);
  JsonName(out, "unknown-settings");
  JsonBeginArray(out);
  for (const NamedText& unknown : prefs.Settings.Unknown) {
    JsonBeginObject(out);
    JsonMember(out, "name", unknown.Name);
    JsonMember(out, "value", unknown.Value);
    JsonEndObject(out);
  }
  JsonEndArray(out);
  JsonEndObject(out);
  return JsonPrint(out) ? kExitOk : kExitFailure;
}

}  // namespace

int CmdPrefs(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args, {{"--json", false}}, opts, error)) return CliBadInput(error);
  const auto& words = opts.positional;
  const bool show = words.size() == 1 && words[0] == "show";
  // --json belongs to show alone; with set it makes both tests false and ends in the usage
  // message.
  const bool set = words.size() == 3 && words[0] == "set" && !opts.Has("--json");
  if (!show && !set) return CliBadInput("usage: orvale-cli prefs show [--json] | prefs set NAME VALUE");

  const PrefField* field = nullptr;
  const OptionInfo* setting = nullptr;
  if (set) {
    for (const PrefField& f : kFields) {
      if (words[1] == f.name) field = &f;
    }
    // The name may belong to either table; only a miss in both is an error.
    setting = FindOption(UserSettingTable(), words[1]);
    if (field == nullptr && setting == nullptr) {
      return CliBadInput("unknown preference " + words[1] + " (see orvale-cli --help)");
    }
    UserSettings checked;  // a bad value is refused before the file is read
    if (setting != nullptr && !SetUserSetting(checked, words[1], words[2], &error)) return CliBadInput(error);
  }

  Preferences prefs;
  std::string path;
  if (!LoadCliPrefs(args, prefs, path, error)) return CliBadInput(error);
  if (show) return opts.Has("--json") ? ShowJson(prefs, path) : Show(prefs, path);

  const std::string& value = words[2];
  // Table settings are saved here and return, so the switch below runs only with a non-null field.
  if (setting != nullptr) {
    // No error text is requested because the same name and value already passed on the scratch
    // object above.
    SetUserSetting(prefs.Settings, words[1], value, nullptr);
    if (!WritePreferencesFile(prefs, path)) return CliFailure(path + ": the preferences could not be written");
    return kExitOk;
  }
  switch (field->kind) {
    case Kind::kText:
      // Every text here names something (a directory, a program, a host, an
      // account): a cut one would name another.
      if (!FitCliText(value, kPrefsTextCapacity, field->name, true, prefs.*(field->text), error)) {
        return CliBadInput(error);
      }
      break;
    case Kind::kWord: {
      int64_t n = 0;
      // Both bounds are accepted: 65535 is stored and 65536 refused, so the cast to uint16_t below
      // loses nothing.
      if (!ParseNumber(value, 0, 65535, n)) {
        return CliBadInput(std::string(field->name) + " must be a number from 0 to 65535, not \"" + value + "\"");
      }
      prefs.*(field->word) = static_cast<uint16_t>(n);
      break;
    }
    case Kind::kFlag: {
      uint8_t flag = 0;
      if (!ParseFlag(value, flag)) {
        return CliBadInput(std::string(field->name) + " must be yes or no, not \"" + value + "\"");
      }
      prefs.*(field->flag) = flag;
      break;
    }
  }
  // For other fields HttpPasswordStored stays as loaded, which lets a password that cannot be read
  // now go back to the file unchanged.
  if (IsPassword(*field)) prefs.HttpPasswordStored.clear();  // a new password, or none, replaces the old one
  if (FileFailure failure; !WritePreferencesFile(prefs, path, &failure)) {
    // When a non-empty password was being set, a key problem is the more useful explanation and is
    // reported first. If the key has no problem, the general message below is used.
    if (IsPassword(*field) && !value.empty()) {
      if (const std::string problem = PasswordKeyProblem(); !problem.empty()) {
        return CliFailure("http-password not stored (nothing written): " + problem);
      }
    }
    // The reason in brackets is added only when the failure carries an error number.
    return CliFailure(path + ": the preferences could not be written" +
                      (failure.error != 0 ? " (" + FailureText(failure) + ")" : std::string()));
  }
  return kExitOk;
}

}  // namespace orv
