// Fuzz harness of the options block reader: any bytes must parse or fail
// cleanly; what parses must write back to bytes that parse the same, and the
// option records made from it must keep their pairs through a write.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/options_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<orv::NamedText> pairs;
  std::string problem;
  const orv::OptionsBlockStatus status = orv::ParseOptionsBlock(bytes, pairs, &problem);
  if (status != orv::OptionsBlockStatus::kOk) {
    if (!pairs.empty()) std::abort();
    return 0;
  }
  if (pairs.size() > orv::kOptionsBlockMaxPairs) std::abort();
  std::vector<orv::NamedText> again;
  const orv::OptionsBlockStatus back = orv::ParseOptionsBlock(orv::FormatOptionsBlock(pairs), again, nullptr);
  if (again != pairs || back == orv::OptionsBlockStatus::kDamaged) std::abort();

  orv::ProjectOptions options;
  if (orv::ProjectOptionsFromPairs(pairs, options, nullptr)) {
    orv::ProjectOptions reread;
    if (!orv::ProjectOptionsFromPairs(orv::ProjectOptionPairs(options), reread, nullptr) || !(reread == options)) {
      std::abort();
    }
  } else if (!(options == orv::ProjectOptions{})) {
    std::abort();
  }
  orv::UserSettings settings;
  if (orv::UserSettingsFromPairs(pairs, settings, nullptr)) {
    orv::UserSettings reread;
    if (!orv::UserSettingsFromPairs(orv::UserSettingPairs(settings), reread, nullptr) || !(reread == settings)) {
      std::abort();
    }
  }
  return 0;
}
