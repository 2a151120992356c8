#pragma once
// Per-project switches for behaviour beyond the classic copy (HTTPS, page
// requisites, working offline links, parallel fetching, politeness) and the
// per-user settings kept beside the preferences. Both are stored in an
// optional block of name/value texts after the classic fields, written only
// when something differs from its default, so files with default options
// stay byte for byte the classic format.
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// One name/value pair of an options block, kept as read.
struct NamedText {
  std::string Name;
  std::string Value;
};

struct ProjectOptions {
  bool Https = true;           // "https"
  bool Requisites = true;      // "requisites"
  bool OfflineLinks = true;    // "offline-links"
  bool ShortestLevels = true;  // "shortest-levels"
  uint16_t Connections = 6;    // "connections"; 1 fetches one at a time
  bool KeepAlive = true;       // "keep-alive"
  bool Robots = true;          // "robots"
  uint32_t DelayMs = 0;        // "delay", milliseconds between requests to a host
  std::vector<NamedText> Unknown;  // names this version does not know, in file order
};

struct UserSettings {
  std::string CaFile;               // "ca-file": extra trusted CA certificates (PEM)
  bool AcceptInvalidCerts = false;  // "insecure"
  std::vector<NamedText> Unknown;   // names this version does not know, in file order
};

}  // namespace orv
