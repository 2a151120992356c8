#pragma once
// Checks a copy on disk the way a browser opening it offline would meet its
// references: every link of every page (.htm, .html) and stylesheet (.css)
// in the directory, read by a parser of its own (not the copier's scanners),
// must name a file of the directory when it is local.
#include <string>
#include <vector>

namespace orv::test {

struct OfflineCheck {
  int local = 0;                     // references that name a file of the copy
  int online = 0;                    // absolute http(s) addresses
  std::vector<std::string> missing;  // "file: reference" of local references with no file
};

// Reads every page and stylesheet directly in `dir`: the link attributes of
// tags (href, src, srcset, data-src, data-srcset, poster, data, background,
// a refresh's url), style attributes and STYLE elements as CSS, and the url()
// and @import references of stylesheets. Fragments, mailto:, javascript: and
// data: references are no files.
OfflineCheck CheckCopyOffline(const std::string& dir);

}  // namespace orv::test
