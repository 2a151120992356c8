// Map file parser over arbitrary bytes: no crash, no read past the data, and
// the map stays usable afterwards.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crawl/crawl_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::UrlMap map = orv::NewUrlMap();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  orv::ParseUrlMapBytes(map, bytes);
  const int32_t count = orv::ListCount(map.records);
  if (count > orv::kListLimit) std::abort();
  for (int32_t i = 0; i < count; ++i) {
    const orv::UrlMapRecord* r = orv::MapRecord(map, i);
    if (r == nullptr || r->address.size() > 1999 || r->local_name.size() > 259 || r->visited) std::abort();
    if (orv::FindByAddress(map, r->address) > i) std::abort();
    if (r->local_name.empty() || r->local_name == "." || r->local_name == ".." ||
        r->local_name.find('/') != std::string::npos) {
      std::abort();
    }
  }
  // Redirects read from the block name a record that was read, and an address that fits one.
  for (const orv::MapAlias& alias : map.loaded_aliases) {
    if (alias.record < 0 || alias.record >= count || alias.address.empty() || alias.address.size() > 1999) {
      std::abort();
    }
  }
  if (count < orv::kListLimit && orv::AddMapRecord(map, "http://x/", "x.htm") != count) std::abort();
  return 0;
}
