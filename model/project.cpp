/*
 * Creates, copies, searches and edits the in-memory project and its entry list. Each new project's
 * list is given the entry writer and reader as callbacks, so the project file code can save and
 * load the list as a whole. The edits work by list index, and adding or deleting also moves
 * CurrentEntry. None of them touches ProjectModified; that stays with the owner of the program
 * state.
 */
#include "model/project.h"

namespace orv {

namespace {

inline constexpr int32_t kEntriesInitialCapacity = 20;
inline constexpr int32_t kEntriesGrowthStep = 5;

// The result is a view into the caller's text, so it must not outlive it.
std::string_view WithoutOneTrailingSlash(std::string_view text) {
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

// Entry reader and writer of the project file (project_file.cpp).
bool WriteEntry(RecordFile& file, const Entry& entry);
std::unique_ptr<Entry> ReadEntry(RecordFile& file);

std::unique_ptr<Project> NewProject() {
  auto project = std::make_unique<Project>();
  project->Entries = ListCreate<Entry>(kEntriesInitialCapacity, kEntriesGrowthStep, WriteEntry, ReadEntry);
  return project;
}

void FreeProject(std::unique_ptr<Project>& project) {
  if (!project) return;
  ListFree(project->Entries);
  project.reset();
}

std::unique_ptr<ScratchEntry> NewScratchEntry() { return std::make_unique<ScratchEntry>(); }

// The whole record is copied first and the two in-memory fields are then cleared, so a field added
// to Entry is cloned without a change here.
std::unique_ptr<Entry> CloneEntry(const Entry& entry) {
  auto copy = std::make_unique<Entry>(entry);
  copy->EffectiveHost.clear();
  copy->EffectiveStart.clear();
  return copy;
}

void CopyEntryInto(ScratchEntry& scratch, const Entry& entry) {
  // Both values are moved out first because the whole-record assignment below would overwrite
  // them.
  std::string host = std::move(scratch.EffectiveHost);
  std::string start = std::move(scratch.EffectiveStart);
  scratch = entry;
  scratch.EffectiveHost = std::move(host);
  scratch.EffectiveStart = std::move(start);
  for (std::string* text : {&scratch.ReservedText1, &scratch.Url, &scratch.Description,
                            &scratch.IncludeLinks, &scratch.ExcludeLinks, &scratch.ReservedText2,
                            &scratch.ReservedText3}) {
    *text = CutToField(*text, kEntryTextCapacity);
  }
}

std::unique_ptr<Entry> NewEntryFromAddress(std::string_view address) {
  auto entry = std::make_unique<Entry>();
  entry->Url = std::string(address);
  return entry;
}

int32_t FindEntryByUrl(const Project& project, std::string_view key) {
  // Only one slash goes from each side: "a/b/" finds "A/B", but "a/b//" becomes "a/b/" and does
  // not.
  std::string_view wanted = WithoutOneTrailingSlash(key);
  const int32_t count = ListCount(project.Entries);
  for (int32_t i = 0; i < count; ++i) {
    const Entry* entry = ListGet(project.Entries, i);
    if (entry != nullptr && EqualsNoCase(WithoutOneTrailingSlash(entry->Url), wanted)) return i;
  }
  return -1;
}

int32_t AddEntryAfterCurrent(Project& project, std::unique_ptr<Entry>&& entry) {
  const int32_t count = ListCount(project.Entries);
  int32_t index = 0;
  if (count > 0) {
    // A CurrentEntry beyond the list (as a file may store it) adds at the end.
    index = std::min<int32_t>(project.CurrentEntry, count - 1) + 1;
  }
  if (ListInsert(project.Entries, index, std::move(entry)) < 0) return -1;
  if (count > 0) project.CurrentEntry = static_cast<uint16_t>(index);
  return index;
}

bool ReplaceEntry(Project& project, int32_t index, std::unique_ptr<Entry>&& entry) {
  if (!ListReplace(project.Entries, index, std::move(entry))) return false;
  return true;
}

bool DeleteEntry(Project& project, int32_t index) {
  std::unique_ptr<Entry> removed = ListRemove(project.Entries, index);
  if (!removed) return false;
  const int32_t count = ListCount(project.Entries);
  // The entry that moved into the gap becomes current, or the new last one: deleting index 2 of 3
  // gives min(2, 1) = 1.
  project.CurrentEntry = count == 0 ? 0 : static_cast<uint16_t>(std::min(index, count - 1));
  return true;
}

}  // namespace orv
