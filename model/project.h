#pragma once
// The project and its entries. The edits return what they changed; the front
// end that owns the program state (model/program_state.h) marks it modified.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/ptr_list.h"
#include "base/texts.h"
#include "model/project_options.h"

namespace orv {

// Entry and project texts hold at most kEntryTextCapacity - 1 (199) characters.
inline constexpr std::size_t kEffectiveHostCapacity = 100;  // 99 characters
// The link depths an entry may be given (MaxLevels) in the editors.
inline constexpr int kMinLevels = 1;
inline constexpr int kMaxLevels = 99;

struct Entry {
  uint8_t Reserved1 = 0;
  std::array<uint8_t, 20> Reserved2{};
  std::string ReservedText1;
  std::string Url;
  std::string Description;
  uint8_t Enabled = 1;
  uint8_t Images = 0;
  uint8_t Audio = 0;
  uint8_t Video = 0;
  uint8_t Java = 0;
  uint8_t ActiveX = 0;
  uint8_t Plugins = 0;
  uint8_t Other = 0;
  uint8_t MaxLevels = 1;
  uint8_t Reserved3 = 0;
  uint8_t External = 0;
  uint8_t SameDir = 0;
  std::string IncludeLinks;
  std::string ExcludeLinks;
  std::string ReservedText2;
  std::string ReservedText3;
  uint8_t Reserved4 = 0;
  std::string EffectiveHost;  // in memory only; at most 99 characters
  // In memory only: the start page's address after its redirects (empty
  // while it was not redirected), at most 1999 characters.
  std::string EffectiveStart;
};

// The editor's form of an entry: the same record, each text kept within 199
// characters (the editors cut longer input).
using ScratchEntry = Entry;

struct Project {
  PtrList<Entry> Entries;
  uint16_t CurrentEntry = 0;
  std::string Description;  // at most 199 characters
  std::string LocalDir;     // at most 199 characters
  uint8_t Reserved1 = 0;
  uint16_t Reserved2 = 0;
  uint16_t Reserved3 = 0;
  int16_t DaysUpdate = 10;
  ProjectOptions Options;  // the options block after DaysUpdate
};

std::unique_ptr<Project> NewProject();
void FreeProject(std::unique_ptr<Project>& project);
std::unique_ptr<ScratchEntry> NewScratchEntry();
// A stored copy of every field but EffectiveHost and EffectiveStart (which start empty).
std::unique_ptr<Entry> CloneEntry(const Entry& entry);
// Copies every field but EffectiveHost and EffectiveStart into the scratch
// entry, texts cut to 199.
void CopyEntryInto(ScratchEntry& scratch, const Entry& entry);
std::unique_ptr<Entry> NewEntryFromAddress(std::string_view address);
// Index of the first entry whose Url equals the key (ASCII case and one
// trailing "/" on either side ignored), or -1. Changes nothing.
int32_t FindEntryByUrl(const Project& project, std::string_view key);
// Inserts after CurrentEntry (at the end when CurrentEntry lies past it, first
// in an empty list), makes the new entry current unless the list was empty and
// marks the project modified; returns the index used or -1 when the list is
// full (the entry then stays with the caller).
int32_t AddEntryAfterCurrent(Project& project, std::unique_ptr<Entry>&& entry);
// True when the entry at `index` was replaced (false: index outside the list).
bool ReplaceEntry(Project& project, int32_t index, std::unique_ptr<Entry>&& entry);
// True when the entry at `index` was removed (false: index outside the list).
bool DeleteEntry(Project& project, int32_t index);

}  // namespace orv
