#pragma once
// Local file names of the copy: one flat directory, names unique in the map.
#include <string>
#include <string_view>

#include "crawl/crawl_state.h"

namespace orv {

// The name for an address that has no map record yet (reads the map only).
// The names in `also_taken` (optional) count as taken too.
std::string MakeLocalName(const UrlMap& map, std::string_view address, const LocalNameSet* also_taken = nullptr);
// The name for a resource stored as a page: MakeLocalName's, with ".html"
// appended when the name ends neither in ".htm" nor ".html" and the path's
// extension (`path` is the address's path) marks a server page (php, aspx,
// jsp, cgi, pl, cfm) or there is none, so that a browser opening the copy
// shows it as a page.
std::string MakePageLocalName(const UrlMap& map, std::string_view address, std::string_view path,
                              const LocalNameSet* also_taken = nullptr);
// Numbers `name` until no map record, none of the run's own files, (when
// the map names an occupied directory) no file there and none of
// `also_taken` has it.
void MakeNameUnique(const UrlMap& map, std::string& name, const LocalNameSet* also_taken = nullptr);

}  // namespace orv
