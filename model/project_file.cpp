/*
 * Turns a project into the bytes of its file and back, and builds load and save on the program
 * state from that. One writer serves both files and memory, and one reader serves both files and
 * byte strings, so the layout is defined once for each direction. The fields before the options
 * block carry no names, so reader and writer must handle them in the same order. Read errors
 * collect in the RecordFile and are tested at a few points; a damaged file leaves an empty
 * project.
 */
#include "model/project_file.h"

#include "base/configured_texts.h"
#include "base/record_file.h"
#include "model/options_block.h"

namespace orv {

namespace {

void ShowStatus(const StatusSink& sink, TextId id) {
  // Load and save default to an empty sink, and calling an empty std::function would throw.
  if (sink) sink(ConfiguredText(id));
}

// Returns nothing: a failed write is remembered in the file object and comes out when
// WriteProjectFile closes it. A field added or moved here needs the same change in ReadProject.
void WriteProject(RecordFile& file, const Project& project) {
  RfWriteSignature(file, kProjectSignature);
  RfWriteUInt16(file, project.CurrentEntry);
  RfWriteText(file, CutToField(project.Description, kEntryTextCapacity));
  RfWriteText(file, CutToField(project.LocalDir, kEntryTextCapacity));
  ListWrite(project.Entries, file);
  RfWriteInt8(file, project.Reserved1);
  RfWriteUInt16(file, project.Reserved2);
  RfWriteUInt16(file, project.Reserved3);
  RfWriteInt16(file, project.DaysUpdate);
  WriteOptionsBlock(file, ProjectOptionPairs(project.Options));
}

// Puts the fresh project's state back after a failed read.
void ResetProject(Project& project) {
  // NewProject is used, not a plain Project, because the list needs its capacity and entry
  // callbacks. The state is moved into the existing object, so the caller's reference stays valid.
  std::unique_ptr<Project> fresh = NewProject();
  project = std::move(*fresh);
}

// The options block after DaysUpdate. A block that cannot be used leaves
// every option at its default and says so in `warning`; the project loads.
void ReadOptions(RecordFile& file, Project& project, std::string* warning) {
  project.Options = ProjectOptions{};
  std::vector<NamedText> pairs;
  std::string problem;
  OptionsBlockStatus status = ReadOptionsBlock(file, pairs, &problem);
  // A file that has no options block is accepted without a warning and keeps the defaults set
  // above.
  if (status == OptionsBlockStatus::kAbsent) return;
  if (status == OptionsBlockStatus::kOk && ProjectOptionsFromPairs(pairs, project.Options, &problem)) return;
  if (warning != nullptr) *warning = OptionsBlockWarning(problem);
}

// Expects a fresh project. On a wrong signature it returns before any field is touched; later
// failures reset the project.
ProjectReadStatus ReadProject(RecordFile& file, Project& project, std::string* warning) {
  if (warning != nullptr) warning->clear();
  if (!RfCheckSignature(file, kProjectSignature)) return ProjectReadStatus::kNotProject;
  // Stays false when the list is skipped or cut short, so both cases end as kDamaged below.
  bool complete = false;
  RfReadUInt16(file, &project.CurrentEntry);
  // An over-long stored text empties the field and is skipped; a cut or
  // negative one marks the file, which the check below refuses.
  RfReadTextInto(file, project.Description, kEntryTextCapacity);
  RfReadTextInto(file, project.LocalDir, kEntryTextCapacity);
  if (RfIntact(file)) ListRead(project.Entries, file, &complete);
  // The remaining fields follow the last entry, so they can be found only when the whole list was
  // read.
  if (complete) {
    RfReadUInt8(file, &project.Reserved1);
    RfReadUInt16(file, &project.Reserved2);
    RfReadUInt16(file, &project.Reserved3);
    RfReadInt16(file, &project.DaysUpdate);
  }
  if (!complete || !RfIntact(file)) {
    ResetProject(project);
    return ProjectReadStatus::kDamaged;
  }
  // Read after the damage check, so a bad options block can cost the options but not the project.
  ReadOptions(file, project, warning);
  return ProjectReadStatus::kOk;
}

}  // namespace

// Called through the list for each entry. The texts come before the single-byte fields, unlike in
// the struct, and ReadEntry relies on this order. EffectiveHost and EffectiveStart are not
// written.
bool WriteEntry(RecordFile& file, const Entry& entry) {
  RfWriteInt8(file, entry.Reserved1);
  RfWrite(file, entry.Reserved2.data(), static_cast<int32_t>(entry.Reserved2.size()));
  for (const std::string* text : {&entry.ReservedText1, &entry.Url, &entry.Description,
                                  &entry.IncludeLinks, &entry.ExcludeLinks, &entry.ReservedText2,
                                  &entry.ReservedText3}) {
    RfWriteText(file, CutToField(*text, kEntryTextCapacity));
  }
  for (uint8_t flag : {entry.Enabled, entry.Images, entry.Audio, entry.Video, entry.Java, entry.ActiveX,
                       entry.Plugins, entry.Other, entry.MaxLevels, entry.Reserved3, entry.External,
                       entry.SameDir, entry.Reserved4}) {
    RfWriteInt8(file, flag);
  }
  return !file.failed;
}

// Returns null when any part of the entry could not be read, so a half-filled entry never reaches
// the list.
std::unique_ptr<Entry> ReadEntry(RecordFile& file) {
  auto entry = std::make_unique<Entry>();
  RfReadUInt8(file, &entry->Reserved1);
  RfReadBytes(file, entry->Reserved2.data(), static_cast<int32_t>(entry->Reserved2.size()));
  for (std::string* text : {&entry->ReservedText1, &entry->Url, &entry->Description,
                            &entry->IncludeLinks, &entry->ExcludeLinks, &entry->ReservedText2,
                            &entry->ReservedText3}) {
    // Tested before each text so that reading stops at the first bad one. The last text and the
    // bytes after it are covered by the final check.
    if (!RfIntact(file)) return nullptr;
    *text = RfReadNewText(file, kEntryTextCapacity);
  }
  for (uint8_t* flag : {&entry->Enabled, &entry->Images, &entry->Audio, &entry->Video, &entry->Java,
                        &entry->ActiveX, &entry->Plugins, &entry->Other, &entry->MaxLevels,
                        &entry->Reserved3, &entry->External, &entry->SameDir, &entry->Reserved4}) {
    RfReadUInt8(file, flag);
  }
  if (!RfIntact(file)) return nullptr;
  return entry;
}

std::string SerializeProject(const Project& project) {
  auto file = RfOpenMemoryWriter();
  WriteProject(*file, project);
  return RfTakeBytes(*file);
}

bool WriteProjectFile(const std::string& path, const Project& project, FileFailure* failure) {
  auto file = RfOpenReplace(path, kRecordBufferSize, RfLinks::kFollow, failure);
  if (!file) return false;
  WriteProject(*file, project);
  // The result of the close is the only report of a failed write, so it must be passed on.
  return RfClose(std::move(file), failure);
}

ProjectReadStatus ReadProjectFileStatus(const std::string& path, Project& project, std::string* warning) {
  auto file = RfOpenDefault(path, kRfRead);
  if (!file) return ProjectReadStatus::kCannotOpen;
  ProjectReadStatus status = ReadProject(*file, project, warning);
  // The status is already settled and nothing was written, so the result of the close is not
  // needed.
  RfClose(std::move(file));
  return status;
}

bool ReadProjectFile(const std::string& path, Project& project) {
  return ReadProjectFileStatus(path, project) == ProjectReadStatus::kOk;
}

bool ParseProjectBytes(std::string_view bytes, Project& project, std::string* warning) {
  auto file = RfOpenBytes(bytes);
  return ReadProject(*file, project, warning) == ProjectReadStatus::kOk;
}

// The old project is freed before the file is opened, so a caller must deal with unsaved changes
// first. After a failed load the state holds an empty, unmodified project, with CurrentProjectPath
// and LastProject unchanged.
bool LoadProject(ProgramState& state, std::string* warning, const StatusSink& sink) {
  ShowStatus(sink, TextId::kStatusLoading);
  FreeProject(state.CurrentProject);
  state.CurrentProject = NewProject();
  state.ProjectModified = false;
  bool ok = ReadProjectFileStatus(state.CurrentProjectPath, *state.CurrentProject, warning) ==
            ProjectReadStatus::kOk;
  if (ok) {
    // Keep the invariant that CurrentEntry names an entry (or is 0).
    Project& project = *state.CurrentProject;
    // With 3 entries a stored 7 becomes 2, and an empty list gives 0. ReadProject leaves the
    // stored value as it is, so only loads through this function get the correction.
    const int32_t count = ListCount(project.Entries);
    if (project.CurrentEntry >= count) project.CurrentEntry = static_cast<uint16_t>(count > 0 ? count - 1 : 0);
  }
  ShowStatus(sink, TextId::kStatusIdle);
  if (ok) state.Prefs.LastProject = CutToField(state.CurrentProjectPath, kPathCapacity);
  return ok;
}

bool SaveProject(ProgramState& state, const StatusSink& sink, FileFailure* failure) {
  ShowStatus(sink, TextId::kStatusSaving);
  // Without a current project nothing is written and *failure is left alone. After any failed save
  // ProjectModified keeps its value, so the changes still count as unsaved.
  bool ok = state.CurrentProject && WriteProjectFile(state.CurrentProjectPath, *state.CurrentProject, failure);
  if (ok) {
    state.ProjectModified = false;
    state.Prefs.LastProject = CutToField(state.CurrentProjectPath, kPathCapacity);
  }
  ShowStatus(sink, TextId::kStatusIdle);
  return ok;
}

}  // namespace orv
