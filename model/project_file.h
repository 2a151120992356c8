#pragma once
// The project file (.ORV): byte layout, reader and writer, and the load and
// save operations on the program state.
#include <functional>
#include <string>
#include <string_view>

#include "model/program_state.h"
#include "platform/files.h"

namespace orv {

// The file starts with the byte 0x1A and these 14 characters.
inline constexpr std::string_view kProjectSignature = "\x1a" "OrvaleProjFile";

enum class ProjectReadStatus {
  kOk,
  kCannotOpen,  // missing, no access, empty path
  kNotProject,  // the first 15 bytes are not the signature
  kDamaged,     // ends early, or a stored length or count cannot be used
};

// Writes the project through a temporary file in the same directory, put in
// place only when every write succeeded (a symbolic link at `path` has its
// target replaced). False otherwise (the old file stays; *failure, when
// given, says where and why).
bool WriteProjectFile(const std::string& path, const Project& project, FileFailure* failure = nullptr);
// The file's bytes for a project.
std::string SerializeProject(const Project& project);
// Reads into a fresh project. False for a file that cannot be opened, has the
// wrong signature or ends early / is damaged (the project is then left empty).
bool ReadProjectFile(const std::string& path, Project& project);
// `warning` (when given) receives one line when the options block after the
// classic fields could not be used: the options then have their defaults and
// the load still succeeds.
ProjectReadStatus ReadProjectFileStatus(const std::string& path, Project& project,
                                        std::string* warning = nullptr);
// The same reader over bytes (for tests and fuzzing).
bool ParseProjectBytes(std::string_view bytes, Project& project, std::string* warning = nullptr);

// Where load and save show their status texts (the GUI's status bar); empty:
// nowhere.
using StatusSink = std::function<void(const std::string& text)>;

// Loads CurrentProjectPath into a fresh CurrentProject, with ProjectModified
// cleared and a CurrentEntry past the last entry moved onto it; on success
// LastProject becomes the path. False when the file cannot be read as a
// project; `warning` as for ReadProjectFileStatus.
bool LoadProject(ProgramState& state, std::string* warning = nullptr, const StatusSink& sink = nullptr);
// Saves CurrentProject to CurrentProjectPath; *failure (optional) says why not.
bool SaveProject(ProgramState& state, const StatusSink& sink = nullptr, FileFailure* failure = nullptr);

}  // namespace orv
