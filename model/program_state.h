#pragma once
// The program state: the open project, whether it has unsaved changes, its
// file, the preferences and their file. Each front end owns one (the main
// window, a command of orvale-cli) and hands it to what needs it.
#include <memory>
#include <string>

#include "model/preferences.h"
#include "model/project.h"

namespace orv {

struct ProgramState {
  std::unique_ptr<Project> CurrentProject = NewProject();
  bool ProjectModified = false;
  std::string CurrentProjectPath;  // "" while the project has no file
  Preferences Prefs;
  std::string PrefsFilePath;
};

}  // namespace orv
