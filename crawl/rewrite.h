#pragma once
// The link scanner and rewriter of stored pages.
#include <string>
#include <string_view>

#include "crawl/crawl_state.h"

namespace orv {

struct RunContext;  // see crawl/run_context.h

// Copies the page at `temp_path` to JoinPath(LocalDir, item.local_name),
// rewriting followed links to local names and pushing new resources. False
// when the temp file cannot be opened (nothing is written). The page is written
// under a temporary name and put in place only when complete.
bool RewritePage(RunContext& run, const std::string& temp_path, const CrawlItem& item,
                 bool not_modified);

bool NextTagToken(std::string& token, std::size_t max, std::string_view text, std::size_t& position,
                  std::string_view specials, std::string_view separators);

// Where an attribute's value lies in the tag text.
struct AttributeValue {
  std::string value;
  std::size_t begin = 0;  // offset of the value's first byte in the text
  std::size_t end = 0;    // offset just past its last byte (closing quote excluded)
};
bool FindAttribute(AttributeValue& out, std::size_t max, std::string_view name, std::string_view text);

}  // namespace orv
