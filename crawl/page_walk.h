#pragma once
// Reads a page of a copy the way the rewriter reads it: every "<" opens a tag
// up to the next ">", wherever they stand; a tag longer than
// kTagPieceCapacity is handed over in pieces; the text of a STYLE element
// goes through the CSS scanner up to its end tag. The page is read in pieces
// of kPageIoBufferSize: memory stays bounded whatever its size. The copy
// checker reads pages with it, the fix-up after a run rewrites them with it.
#include <functional>
#include <string>
#include <string_view>

#include "crawl/css_scan.h"
#include "platform/files.h"

namespace orv {

struct PageWalk {
  // The text of one tag (between "<" and ">", neither included), or one
  // piece of an over-long tag: appends what stands in its place to `out`.
  // True when the tag opens a STYLE element.
  std::function<bool(std::string_view tag, std::string& out)> on_tag;
  // The links of STYLE text.
  CssLinkFn css_links;
  // Takes the page's output so far, "<" and ">" and the text outside tags
  // included, and empties it; false ends the walk as failed. Without it the
  // walk only reads, and nothing but the tags is handed over.
  std::function<bool(std::string& out)> flush;
};

// Walks the page read from `in`. False on a read error or a failed flush.
bool WalkPage(File& in, const PageWalk& walk);

}  // namespace orv
