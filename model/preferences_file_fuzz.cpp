// Fuzz harness of the preferences reader: any bytes are read without reading
// past them, and texts never exceed their fields.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/preferences_file.h"

namespace {
// Keeps the harness away from the user's own key: the key directory cannot exist.
const bool kIsolated = ::setenv("XDG_CONFIG_HOME", "/dev/null/orvale-fuzz", 1) == 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kIsolated;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orv::Preferences prefs;
  orv::ParsePreferencesBytes(bytes, prefs);
  if (prefs.WebBrowser.size() > 199 || prefs.DownloadDir.size() > 199 || prefs.HttpPassword.size() > 199 ||
      prefs.ReservedText2.size() > 258 || prefs.LastProject.size() > 259 || prefs.ProxyAddress.size() > 199 ||
      prefs.Settings.CaFile.size() > 199 || prefs.Settings.Unknown.size() > 64) {
    std::abort();
  }
  return 0;
}
