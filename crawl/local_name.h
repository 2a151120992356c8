#pragma once
// Local file names of the copy: one flat directory, names unique in the map.
#include <string>
#include <string_view>

#include "crawl/crawl_state.h"

namespace orv {

// The name for an address that has no map record yet (reads the map only).
std::string MakeLocalName(const UrlMap& map, std::string_view address);
// Numbers `name` until no map record, none of the run's own files and (when
// the map names an occupied directory) no file there has it.
void MakeNameUnique(const UrlMap& map, std::string& name);

}  // namespace orv
