#pragma once
// Defaults, the preferences file and the browser registration.
#include <string>
#include <string_view>

#include "model/preferences.h"
#include "model/program_state.h"
#include "platform/files.h"

namespace orv {

void SetPreferenceDefaults(Preferences& prefs);
// The preferences file in the per-user config directory, created when missing.
std::string DefaultPrefsFilePath();
// Reads the file over the record: false (defaults untouched) when it cannot be
// opened or does not start with the signature; a file that ends early leaves
// the defaults of the missing fields. `warning` (when given) receives one line
// when the options block after ShowAbout could not be used: the per-user
// settings then have their defaults and the read still succeeds.
bool ReadPreferencesFile(Preferences& prefs, const std::string& path, std::string* warning = nullptr);
// The same reader over bytes (for tests and fuzzing).
bool ParsePreferencesBytes(std::string_view bytes, Preferences& prefs, std::string* warning = nullptr);
// Writes through a temporary file (a symbolic link at `path` has its target
// replaced); false when the file could not be written (*failure, when given,
// says where and why; its error is 0 when the password could not be protected).
bool WritePreferencesFile(const Preferences& prefs, const std::string& path, FileFailure* failure = nullptr);

// Reads the desktop's registration for `subkey` (only "http\\shell\\open\\command"
// is known): the http handler's command template with "%1" for the address.
bool ReadRegistryDefault(const std::string& subkey, std::string& out, std::size_t size);
// The registered browser's program (template cut at the first "%" or "-").
bool DetectBrowser(std::string& out);
// DetectBrowser's cut of a template: up to the first "%" or "-", trailing
// white space removed.
std::string BrowserFromTemplate(std::string_view command);

// Start-up preparations: texts, empty project, defaults, prefs file read.
// `prefs_path` empty: the default prefs file. `warning` as for
// ReadPreferencesFile.
void PrepareProgramState(ProgramState& state, const std::string& prefs_path, std::string* warning = nullptr);

}  // namespace orv
