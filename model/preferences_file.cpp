#include "model/preferences_file.h"

#include "base/configured_texts.h"
#include "base/paths.h"
#include "base/record_file.h"
#include "base/texts.h"
#include "model/options_block.h"
#include "model/password_protect.h"
#include "platform/desktop_registry.h"
#include "platform/user_dirs.h"

namespace orv {

namespace {

// Room DetectBrowser gives the registered template.
inline constexpr std::size_t kBrowserTemplateCapacity = 258;

// Reads fields over their defaults until the file ends early or a length
// cannot be used; from then on every field keeps its default.
struct PrefsReader {
  RecordFile& file;
  bool going = true;

  void Byte(uint8_t& field) {
    uint8_t v = 0;
    if (going && RfReadUInt8(file, &v)) field = v;
    else going = false;
  }
  void Word(uint16_t& field) {
    uint16_t v = 0;
    if (going && RfReadUInt16(file, &v)) field = v;
    else going = false;
  }
  void Text(std::string& field, std::size_t capacity) {
    if (!going) return;
    std::string v;
    bool whole = RfReadTextInto(file, v, capacity);
    if (file.damaged) {  // negative length: the field is emptied, nothing after it can be found
      field.clear();
      going = false;
    } else if (!RfIntact(file)) {
      going = false;  // the file ended inside the field
    } else {
      field = whole ? v : std::string();  // over-long texts empty the field
    }
  }
};

std::string DefaultDownloadDir() {
  std::string home = HomeDir();
  if (home.empty()) return std::string();
  return CutToField(JoinPath(home, ConfiguredText(TextId::kDefaultDownloadDirName)), kPrefsTextCapacity);
}

}  // namespace

void SetPreferenceDefaults(Preferences& prefs) {
  prefs = Preferences{};
  std::string browser;
  if (DetectBrowser(browser)) prefs.WebBrowser = CutToField(browser, kPrefsTextCapacity);
  prefs.ReservedText1 = ConfiguredText(TextId::kPrefsReservedText1);
  prefs.DownloadDir = DefaultDownloadDir();
  prefs.ReservedText2 = ConfiguredText(TextId::kPrefsReservedText2);
}

std::string DefaultPrefsFilePath() {
  std::string dir = UserConfigDir(true);
  if (dir.empty()) return std::string();
  return JoinPath(dir, ConfiguredText(TextId::kPrefsFileName));
}

namespace {

// The options block after ShowAbout: a block that cannot be used leaves
// every setting at its default and says so in `warning`.
void ReadSettings(RecordFile& f, Preferences& prefs, std::string* warning) {
  prefs.Settings = UserSettings{};
  std::vector<NamedText> pairs;
  std::string problem;
  OptionsBlockStatus status = ReadOptionsBlock(f, pairs, &problem);
  if (status == OptionsBlockStatus::kAbsent) return;
  if (status == OptionsBlockStatus::kOk && UserSettingsFromPairs(pairs, prefs.Settings, &problem)) return;
  if (warning != nullptr) *warning = OptionsBlockWarning(problem);
}

// False when the signature does not match (nothing is read then).
bool ReadPreferences(RecordFile& f, Preferences& prefs, std::string* warning) {
  if (warning != nullptr) warning->clear();
  if (!RfCheckSignature(f, ConfiguredText(TextId::kPrefsSignature))) return false;
  PrefsReader r{f};
  r.Word(prefs.MinDiskSpace);
  r.Text(prefs.WebBrowser, kPrefsTextCapacity);
  r.Text(prefs.ReservedText1, kPrefsTextCapacity);
  r.Text(prefs.DownloadDir, kPrefsTextCapacity);
  r.Byte(prefs.Reserved1);
  r.Word(prefs.Reserved2);
  r.Word(prefs.MaxRetries);
  r.Word(prefs.Reserved3);
  r.Word(prefs.Reserved4);
  r.Text(prefs.HttpUser, kPrefsTextCapacity);
  // The protected form is longer than the plain field; it is opened only when
  // it arrived whole.
  std::string stored_password = prefs.HttpPassword;
  const bool reached_password = r.going;
  r.Text(stored_password, kProtectedPasswordCapacity);
  if (reached_password && r.going) {
    prefs.HttpPasswordStored.clear();
    if (!OpenStoredPassword(stored_password, prefs.HttpPassword)) prefs.HttpPasswordStored = stored_password;
  } else if (reached_password && f.damaged) {
    prefs.HttpPassword.clear();
  }
  r.Byte(prefs.Reserved5);
  r.Text(prefs.ReservedText2, kPrefsReservedText2Capacity);
  r.Word(prefs.Reserved6);
  r.Word(prefs.Reserved7);
  r.Word(prefs.Reserved8);
  r.Word(prefs.Reserved9);
  r.Text(prefs.LastProject, kPrefsLastProjectCapacity);
  r.Byte(prefs.UseProxy);
  r.Text(prefs.ProxyAddress, kPrefsTextCapacity);
  r.Word(prefs.ProxyPort);
  r.Word(prefs.Reserved10);
  r.Byte(prefs.ShowAbout);
  if (r.going) ReadSettings(f, prefs, warning);
  return true;
}

}  // namespace

bool ReadPreferencesFile(Preferences& prefs, const std::string& path, std::string* warning) {
  if (warning != nullptr) warning->clear();
  auto file = RfOpenDefault(path, kRfRead);
  if (!file) return false;
  bool ok = ReadPreferences(*file, prefs, warning);
  RfClose(std::move(file));
  return ok;
}

bool ParsePreferencesBytes(std::string_view bytes, Preferences& prefs, std::string* warning) {
  auto file = RfOpenBytes(bytes);
  return ReadPreferences(*file, prefs, warning);
}

bool WritePreferencesFile(const Preferences& prefs, const std::string& path, FileFailure* failure) {
  // A password that could not be opened goes back as it came, so that
  // mending the key file brings it back.
  std::string stored_password = prefs.HttpPassword.empty() ? prefs.HttpPasswordStored : std::string();
  if (!prefs.HttpPassword.empty() && !ProtectPassword(prefs.HttpPassword, stored_password)) {
    return false;  // never written in the clear
  }
  auto file = RfOpenReplace(path, kRecordBufferSize, RfLinks::kFollow, failure);
  if (!file) return false;
  RecordFile& f = *file;
  RfWriteSignature(f, ConfiguredText(TextId::kPrefsSignature));
  RfWriteUInt16(f, prefs.MinDiskSpace);
  RfWriteText(f, CutToField(prefs.WebBrowser, kPrefsTextCapacity));
  RfWriteText(f, CutToField(prefs.ReservedText1, kPrefsTextCapacity));
  RfWriteText(f, CutToField(prefs.DownloadDir, kPrefsTextCapacity));
  RfWriteInt8(f, prefs.Reserved1);
  RfWriteUInt16(f, prefs.Reserved2);
  RfWriteUInt16(f, prefs.MaxRetries);
  RfWriteUInt16(f, prefs.Reserved3);
  RfWriteUInt16(f, prefs.Reserved4);
  RfWriteText(f, CutToField(prefs.HttpUser, kPrefsTextCapacity));
  RfWriteText(f, stored_password);
  RfWriteInt8(f, prefs.Reserved5);
  RfWriteText(f, CutToField(prefs.ReservedText2, kPrefsReservedText2Capacity));
  RfWriteUInt16(f, prefs.Reserved6);
  RfWriteUInt16(f, prefs.Reserved7);
  RfWriteUInt16(f, prefs.Reserved8);
  RfWriteUInt16(f, prefs.Reserved9);
  RfWriteText(f, CutToField(prefs.LastProject, kPrefsLastProjectCapacity));
  RfWriteInt8(f, prefs.UseProxy);
  RfWriteText(f, CutToField(prefs.ProxyAddress, kPrefsTextCapacity));
  RfWriteUInt16(f, prefs.ProxyPort);
  RfWriteUInt16(f, prefs.Reserved10);
  RfWriteInt8(f, prefs.ShowAbout);
  WriteOptionsBlock(f, UserSettingPairs(prefs.Settings));
  return RfClose(std::move(file), failure);
}

bool ReadRegistryDefault(const std::string& subkey, std::string& out, std::size_t size) {
  out.clear();
  if (!EqualsNoCase(subkey, "http\\shell\\open\\command")) return false;
  std::string command;
  if (!DesktopHttpCommandTemplate(command)) return false;
  out = CutToField(command, size);
  return true;
}

std::string BrowserFromTemplate(std::string_view command) {
  // The program ends where the address placeholder or the first option
  // begins. A "-" inside a word is part of the program's name here
  // (xdg-open, firefox-esr), so only a "-" that starts a word cuts.
  std::size_t cut = command.find('%');
  for (std::size_t i = 0; i < command.size() && i < cut; ++i) {
    if (command[i] == '-' && (i == 0 || IsBlank(command[i - 1]))) {
      cut = i;
      break;
    }
  }
  if (cut != std::string_view::npos) command = command.substr(0, cut);
  while (!command.empty() && IsBlank(command.back())) command.remove_suffix(1);
  return std::string(command);
}

bool DetectBrowser(std::string& out) {
  out.clear();
  std::string command;
  if (!ReadRegistryDefault("http\\shell\\open\\command", command, kBrowserTemplateCapacity)) return false;
  out = BrowserFromTemplate(command);
  return !out.empty();
}

void PrepareProgramState(ProgramState& state, const std::string& prefs_path, std::string* warning) {
  PrepareConfiguredTexts();
  FreeProject(state.CurrentProject);
  state.CurrentProject = NewProject();
  state.ProjectModified = false;
  SetPreferenceDefaults(state.Prefs);
  state.PrefsFilePath = prefs_path.empty() ? DefaultPrefsFilePath() : prefs_path;
  ReadPreferencesFile(state.Prefs, state.PrefsFilePath, warning);
  state.CurrentProjectPath.clear();
}

}  // namespace orv
