#pragma once
// The program-wide preferences and their file.
#include <array>
#include <cstdint>
#include <string>

#include "model/project_options.h"

namespace orv {

inline constexpr std::size_t kPrefsTextCapacity = 200;         // 199 characters
inline constexpr std::size_t kPrefsReservedText2Capacity = 259;
inline constexpr std::size_t kPrefsLastProjectCapacity = 260;

struct Preferences {
  uint16_t MinDiskSpace = 10;
  std::string WebBrowser;
  std::string ReservedText1;
  std::string DownloadDir;
  uint8_t Reserved1 = 0;
  uint16_t Reserved2 = 60;
  uint16_t MaxRetries = 3;
  uint16_t Reserved3 = 3;
  uint16_t Reserved4 = 10;
  std::string HttpUser;
  std::string HttpPassword;  // plain text in memory; protected in the file
  // The protected form as read when it could not be opened (the key file is
  // unusable): written back byte for byte while HttpPassword stays empty.
  std::string HttpPasswordStored;
  uint8_t Reserved5 = 1;
  std::string ReservedText2;
  uint16_t Reserved6 = 0;
  uint16_t Reserved7 = 0;
  uint16_t Reserved8 = 0;
  uint16_t Reserved9 = 0;
  std::string LastProject;
  uint8_t UseProxy = 0;
  std::string ProxyAddress;
  uint16_t ProxyPort = 0;
  uint16_t Reserved10 = 0;
  uint8_t ShowAbout = 1;
  UserSettings Settings;  // the options block after ShowAbout
};

}  // namespace orv
