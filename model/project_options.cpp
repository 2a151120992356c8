/*
 * Turns option records into name/value texts and back, driven by tables. A row in a rows array
 * says what a name accepts, and the slot at the same index says which member holds it. Setting a
 * value runs from SetIn through RowIndex to Assign, which checks the text before it stores it;
 * PairsOf uses Format to pick out what differs from the defaults, and FromPairs rebuilds a record
 * from such pairs. The public functions at the end only choose the project or the user tables.
 */
#include "model/project_options.h"

#include "base/texts.h"
#include "model/options_block.h"

namespace orv {

namespace {

// The help text of "connections" repeats this limit, and it has to fit in 16 bits because Assign
// narrows the number to uint16_t.
inline constexpr uint32_t kMaxConnections = 32;
// Ten minutes; the help text of "delay" repeats the number.
inline constexpr uint32_t kMaxDelayMs = 600000;

// Row order is also the order in which options are written to a file. The names are what files
// store: after a renaming, a value stored under the old name would be kept as unknown and no
// longer take effect.
constexpr OptionInfo kProjectRows[] = {
    {"https", OptionKind::kSwitch, 0, 0, "CBHttps", "Copy https:// addresses too",
     "copy https:// addresses too (off: only http:// addresses are followed)"},
    {"requisites", OptionKind::kSwitch, 0, 0, "CBRequisites", "Fetch what each page needs to display",
     "fetch the images, style sheets and scripts a stored page needs, whatever its level"},
    {"offline-links", OptionKind::kSwitch, 0, 0, "CBOfflineLinks", "Make links work offline",
     "rewrite links so that the copy works when opened from the disk"},
    {"shortest-levels", OptionKind::kSwitch, 0, 0, "CBShortestLevels", "Count levels along the shortest path",
     "give a page the level of its shortest path from the start page (off: the first path found)"},
    {"connections", OptionKind::kNumber, 1, kMaxConnections, "EdConnections", "Connections at once:",
     "how many resources are fetched at the same time, 1 to 32 (1: one at a time)"},
    {"keep-alive", OptionKind::kSwitch, 0, 0, "CBKeepAlive", "Keep connections open",
     "reuse a connection for further requests to the same server (off: one connection per request)"},
    {"pipelining", OptionKind::kSwitch, 0, 0, "CBPipelining", "Send requests back to back",
     "send several requests at once on a kept-alive connection (needs keep-alive and more than one connection)"},
    {"robots", OptionKind::kSwitch, 0, 0, "CBRobots", "Obey robots.txt",
     "leave out what the site's robots.txt forbids"},
    {"delay", OptionKind::kNumber, 0, kMaxDelayMs, "EdDelay", "Delay between requests (ms):",
     "milliseconds to wait between two requests to one server, 0 to 600000"},
};

constexpr OptionInfo kUserRows[] = {
    {"ca-file", OptionKind::kText, 0, 0, "EdCaFile", "Extra trusted CA certificates (PEM file):",
     "a PEM file of CA certificates trusted besides the system's (empty: none)"},
    {"insecure", OptionKind::kSwitch, 0, 0, "CBInsecure", "Accept invalid certificates",
     "accept servers whose certificate cannot be verified (every run says so)"},
    {"notify", OptionKind::kSwitch, 0, 0, "CBNotify", "Desktop notification when a long run ends",
     "the desktop program raises a desktop notification when a run of more than half a minute ends"},
};

// Where each row lives in its record; exactly one pointer is set.
template <typename Record>
struct Slot {
  // Rows are filled by position, so a slot for a later member puts nullptr in the places before
  // it.
  bool Record::*flag = nullptr;
  uint16_t Record::*word = nullptr;
  uint32_t Record::*dword = nullptr;
  std::string Record::*text = nullptr;
};

using PS = Slot<ProjectOptions>;
// Must follow the order of kProjectRows. Two switches in the wrong order would still compile, and
// each name would then set the other's flag.
const PS kProjectSlots[] = {
    {&ProjectOptions::Https},
    {&ProjectOptions::Requisites},
    {&ProjectOptions::OfflineLinks},
    {&ProjectOptions::ShortestLevels},
    {nullptr, &ProjectOptions::Connections},
    {&ProjectOptions::KeepAlive},
    {&ProjectOptions::Pipelining},
    {&ProjectOptions::Robots},
    {nullptr, nullptr, &ProjectOptions::DelayMs},
};
// Catches a row added to one array only; it compares sizes, not order or kinds.
static_assert(std::size(kProjectSlots) == std::size(kProjectRows));

using US = Slot<UserSettings>;
const US kUserSlots[] = {
    {nullptr, nullptr, nullptr, &UserSettings::CaFile},
    {&UserSettings::AcceptInvalidCerts},
    {&UserSettings::NotifyLongRuns},
};
static_assert(std::size(kUserSlots) == std::size(kUserRows));

// Exact match, case included. Returns -1 for a name that is not in the table.
template <std::size_t N>
int RowIndex(const OptionInfo (&rows)[N], std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Strict decimal digits, no sign, no blanks.
bool ParseDecimal(std::string_view text, uint32_t min, uint32_t max, uint32_t& out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after every digit keeps the sum from overflowing, however long the text: value is
    // at most max, a 32-bit number, before it is multiplied by 10. With a maximum of 32, "325"
    // stops at its third digit. Leading zeros pass, so "006" gives 6.
    if (value > max) return false;
  }
  // The minimum can only be judged once all digits are read, as the first digits of a valid number
  // may be below it.
  if (value < min) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

// Gives a text that Assign reads back to the same value. The text member is the fallback, so a
// slot with no pointer set must not get here.
template <typename Record>
std::string Format(const Record& record, const Slot<Record>& slot) {
  if (slot.flag != nullptr) return record.*(slot.flag) ? "on" : "off";
  if (slot.word != nullptr) return std::to_string(record.*(slot.word));
  if (slot.dword != nullptr) return std::to_string(record.*(slot.dword));
  return record.*(slot.text);
}

// Writes to the record only after the value has passed its check, so a refused value leaves the
// old one in place. The kind of the row decides which slot pointer is used, so the two have to
// agree.
template <typename Record>
bool Assign(Record& record, const Slot<Record>& slot, const OptionInfo& info, std::string_view value,
            std::string* error) {
  // Returns false so that callers can return its result directly. A bad number reads: connections
  // must be a number from 1 to 32, not "0".
  auto fail = [&](std::string why) {
    if (error != nullptr) *error = std::string(info.name) + " " + why + ", not \"" + std::string(value) + "\"";
    return false;
  };
  switch (info.kind) {
    case OptionKind::kSwitch:
      // Values ignore case although names do not; "ON" is accepted and later written as "on".
      if (EqualsNoCase(value, "on")) record.*(slot.flag) = true;
      else if (EqualsNoCase(value, "off")) record.*(slot.flag) = false;
      else return fail("takes on or off");
      return true;
    case OptionKind::kNumber: {
      uint32_t n = 0;
      if (!ParseDecimal(value, info.min, info.max, n)) {
        return fail("must be a number from " + std::to_string(info.min) + " to " + std::to_string(info.max));
      }
      if (slot.word != nullptr) record.*(slot.word) = static_cast<uint16_t>(n);
      else record.*(slot.dword) = n;
      return true;
    }
    case OptionKind::kText:
      if (!IsOptionText(value)) return fail("must be at most 199 printable ASCII characters");
      record.*(slot.text) = std::string(value);
      return true;
  }
  return false;
}

// The slots come as a bare pointer without a length; the index is valid for them because the
// static_asserts hold both arrays to the same size.
template <typename Record, std::size_t N>
bool SetIn(Record& record, const OptionInfo (&rows)[N], const Slot<Record>* slots, std::string_view name,
           std::string_view value, std::string* error) {
  const int i = RowIndex(rows, name);
  if (i < 0) {
    if (error != nullptr) *error = "unknown option " + std::string(name);
    return false;
  }
  return Assign(record, slots[i], rows[i], value, error);
}

template <typename Record, std::size_t N>
std::string ValueIn(const Record& record, const OptionInfo (&rows)[N], const Slot<Record>* slots,
                    std::string_view name) {
  const int i = RowIndex(rows, name);
  // An empty result can also be the value of a known text option, such as an unset "ca-file".
  return i < 0 ? std::string() : Format(record, slots[i]);
}

template <typename Record, std::size_t N>
std::vector<NamedText> PairsOf(const Record& record, const OptionInfo (&rows)[N], const Slot<Record>* slots) {
  const Record defaults{};
  std::vector<NamedText> pairs;
  for (std::size_t i = 0; i < N; ++i) {
    std::string value = Format(record, slots[i]);
    // Compares text forms, so one test serves all kinds. Connections at 8 gives the pair
    // "connections", "8"; at its default of 6 it gives none.
    if (value != Format(defaults, slots[i])) pairs.push_back({std::string(rows[i].name), std::move(value)});
  }
  for (const NamedText& unknown : record.Unknown) pairs.push_back(unknown);
  return pairs;
}

template <typename Record, std::size_t N>
bool FromPairs(const std::vector<NamedText>& pairs, Record& record, const OptionInfo (&rows)[N],
               const Slot<Record>* slots, std::string* problem) {
  // Starting from the defaults means that a name missing from the pairs gets its default and not
  // what the caller's record held before.
  Record read{};
  for (const NamedText& pair : pairs) {
    const int i = RowIndex(rows, pair.Name);
    if (i < 0) {
      read.Unknown.push_back(pair);
    } else if (!Assign(read, slots[i], rows[i], pair.Value, problem)) {
      // One bad value discards everything, the good pairs before it and the unknown names
      // included: "delay" 20 followed by "connections" 0 leaves a delay of 0.
      record = Record{};
      return false;
    }
  }
  record = std::move(read);
  return true;
}

}  // namespace

// The spans view constant arrays, so they stay valid for the whole run.
std::span<const OptionInfo> ProjectOptionTable() { return kProjectRows; }
std::span<const OptionInfo> UserSettingTable() { return kUserRows; }

const OptionInfo* FindOption(std::span<const OptionInfo> table, std::string_view name) {
  for (const OptionInfo& row : table) {
    // Points into the caller's table and lives as long as that does.
    if (row.name == name) return &row;
  }
  return nullptr;
}

// The compiler matches the slots to the record type, but both rows arrays have the same element
// type, so each function here must name the rows that belong to its slots.
bool SetProjectOption(ProjectOptions& options, std::string_view name, std::string_view value,
                      std::string* error) {
  return SetIn(options, kProjectRows, kProjectSlots, name, value, error);
}

bool SetUserSetting(UserSettings& settings, std::string_view name, std::string_view value, std::string* error) {
  return SetIn(settings, kUserRows, kUserSlots, name, value, error);
}

std::string ProjectOptionValue(const ProjectOptions& options, std::string_view name) {
  return ValueIn(options, kProjectRows, kProjectSlots, name);
}

std::string UserSettingValue(const UserSettings& settings, std::string_view name) {
  return ValueIn(settings, kUserRows, kUserSlots, name);
}

std::vector<NamedText> ProjectOptionPairs(const ProjectOptions& options) {
  return PairsOf(options, kProjectRows, kProjectSlots);
}

std::vector<NamedText> UserSettingPairs(const UserSettings& settings) {
  return PairsOf(settings, kUserRows, kUserSlots);
}

bool ProjectOptionsFromPairs(const std::vector<NamedText>& pairs, ProjectOptions& options, std::string* problem) {
  return FromPairs(pairs, options, kProjectRows, kProjectSlots, problem);
}

bool UserSettingsFromPairs(const std::vector<NamedText>& pairs, UserSettings& settings, std::string* problem) {
  return FromPairs(pairs, settings, kUserRows, kUserSlots, problem);
}

}  // namespace orv
