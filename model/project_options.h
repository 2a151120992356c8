#pragma once
// Per-project switches for behaviour beyond the classic copy (HTTPS, page
// requisites, working offline links, parallel fetching, politeness) and the
// per-user settings kept beside the preferences. Both are stored in an
// optional block of name/value texts after the classic fields, written only
// when something differs from its default, so files with default options
// stay byte for byte the classic format.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// One name/value pair of an options block, kept as read.
struct NamedText {
  std::string Name;
  std::string Value;
  bool operator==(const NamedText&) const = default;
};

struct ProjectOptions {
  bool Https = true;           // "https"
  bool Requisites = true;      // "requisites"
  bool OfflineLinks = true;    // "offline-links"
  bool ShortestLevels = true;  // "shortest-levels"
  uint16_t Connections = 6;    // "connections"; 1 fetches one at a time
  bool KeepAlive = true;       // "keep-alive"
  bool Pipelining = true;      // "pipelining"; acts with keep-alive and connections above 1
  bool Robots = true;          // "robots"
  uint32_t DelayMs = 0;        // "delay", milliseconds between requests to a host
  std::vector<NamedText> Unknown;  // names this version does not know, in file order
  bool operator==(const ProjectOptions&) const = default;
};

struct UserSettings {
  std::string CaFile;               // "ca-file": extra trusted CA certificates (PEM)
  bool AcceptInvalidCerts = false;  // "insecure"
  bool NotifyLongRuns = true;       // "notify": a desktop notification when a long run ends
  std::vector<NamedText> Unknown;   // names this version does not know, in file order
  bool operator==(const UserSettings&) const = default;
};

enum class OptionKind {
  kSwitch,  // "on" or "off"
  kNumber,  // decimal, from min to max
  kText,    // at most 199 printable ASCII characters
};

// One row of the option tables, shared by the file reader, the command line
// (help, set, list), the dialogs and the help pages.
struct OptionInfo {
  std::string_view name;     // as stored and as typed
  OptionKind kind;
  uint32_t min;              // numbers only
  uint32_t max;
  std::string_view control;  // the dialog's component
  std::string_view label;    // the dialog's text for it
  std::string_view help;     // one line for --help and the help page
};

std::span<const OptionInfo> ProjectOptionTable();
std::span<const OptionInfo> UserSettingTable();
// The row named `name`, or null.
const OptionInfo* FindOption(std::span<const OptionInfo> table, std::string_view name);

// Sets one option from its text form. False with `error` (when given) set for
// an unknown name or a bad value; the record is then unchanged.
bool SetProjectOption(ProjectOptions& options, std::string_view name, std::string_view value,
                      std::string* error);
bool SetUserSetting(UserSettings& settings, std::string_view name, std::string_view value, std::string* error);
// The text form of one option ("on", "off", a number, a text); "" for an
// unknown name.
std::string ProjectOptionValue(const ProjectOptions& options, std::string_view name);
std::string UserSettingValue(const UserSettings& settings, std::string_view name);

// What the options block holds: the known options that differ from their
// defaults in table order, then the unknown ones as read. Empty when every
// option has its default.
std::vector<NamedText> ProjectOptionPairs(const ProjectOptions& options);
std::vector<NamedText> UserSettingPairs(const UserSettings& settings);
// The record from a block's pairs (the last of a repeated name wins). False
// with `problem` set when a known name has a bad value; the record then holds
// the defaults.
bool ProjectOptionsFromPairs(const std::vector<NamedText>& pairs, ProjectOptions& options, std::string* problem);
bool UserSettingsFromPairs(const std::vector<NamedText>& pairs, UserSettings& settings, std::string* problem);

}  // namespace orv
