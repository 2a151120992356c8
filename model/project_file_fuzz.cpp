// Fuzz harness of the project file reader: any bytes must load or fail
// cleanly, and whatever loads must write back to bytes that load the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/project_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto project = orv::NewProject();
  if (orv::ParseProjectBytes(bytes, *project)) {
    const std::string written = orv::SerializeProject(*project);
    auto again = orv::NewProject();
    if (!orv::ParseProjectBytes(written, *again) || orv::SerializeProject(*again) != written) std::abort();
  } else if (orv::ListCount(project->Entries) != 0) {
    std::abort();  // a failed load leaves the project empty
  }
  return 0;
}
