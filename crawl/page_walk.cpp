#include "crawl/page_walk.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/texts.h"
#include "crawl/html_value.h"
#include "crawl/rewrite.h"

namespace orv {
namespace {

constexpr std::string_view kStyleEnd = "</style";

// Whether the bytes at `open` ("<", `size` of them up to the end of what is
// read) end a STYLE element's text: "</style" followed by white space, "/"
// or ">", or by the end of the page.
bool EndsStyleText(const char* open, std::size_t size, bool at_end) {
  if (size < kStyleEnd.size() || !EqualsNoCase(std::string_view(open, kStyleEnd.size()), kStyleEnd)) return false;
  if (size == kStyleEnd.size()) return at_end;
  const char next = open[kStyleEnd.size()];
  return IsHtmlSpace(next) || next == '/' || next == '>';
}

}  // namespace

bool WalkPage(File& in, const PageWalk& walk) {
  const bool writes = static_cast<bool>(walk.flush);
  std::string out;
  if (writes) out.reserve(2 * kPageIoBufferSize);
  const auto flush = [&] {
    if (writes) return walk.flush(out);
    out.clear();
    return true;
  };
  // Not zeroed: a read fills what is looked at.
  const auto input = std::make_unique_for_overwrite<char[]>(kPageIoBufferSize);
  std::string tag;
  tag.reserve(kTagPieceCapacity);
  bool inside = false;
  bool style_text = false;
  bool first_piece = true;
  bool tag_opens_style = false;
  CssScanner css;
  // A "<" too near the end of a read to tell whether it ends a STYLE
  // element's text waits in `carry` for the next read.
  std::string carry;
  for (;;) {
    const std::size_t held = carry.size();
    std::memcpy(input.get(), carry.data(), held);
    carry.clear();
    const long got = ReadSome(in, input.get() + held, kPageIoBufferSize - held);
    if (got < 0) return false;
    if (got == 0 && held == 0) break;
    const bool at_end = got == 0;
    const char* p = input.get();
    const char* const end = p + held + static_cast<std::size_t>(got);
    while (p < end) {
      const std::size_t left = static_cast<std::size_t>(end - p);
      if (style_text) {
        const char* open = static_cast<const char*>(std::memchr(p, '<', left));
        const char* const stop = open != nullptr ? open : end;
        CssScanFeed(css, std::string_view(p, static_cast<std::size_t>(stop - p)), walk.css_links, out);
        p = stop;
        if (open != nullptr) {
          const auto size = static_cast<std::size_t>(end - open);
          if (size <= kStyleEnd.size() && !at_end) {
            carry.assign(open, size);
            p = end;
          } else if (EndsStyleText(open, size, at_end)) {
            CssScanFinish(css, walk.css_links, out);
            css = CssScanner{};
            style_text = false;  // the "<" opens the end tag below
          } else {
            CssScanFeed(css, std::string_view(open, 1), walk.css_links, out);
            ++p;
          }
        }
      } else if (!inside) {
        const char* open = static_cast<const char*>(std::memchr(p, '<', left));
        if (open == nullptr) {
          if (writes) out.append(p, left);
          p = end;
        } else {
          if (writes) out.append(p, static_cast<std::size_t>(open - p + 1));
          inside = true;
          first_piece = true;
          tag.clear();
          p = open + 1;
        }
      } else {
        // A piece that fills up is handled as if it were a whole tag and
        // the walk stays inside.
        const std::size_t room = kTagPieceCapacity - tag.size();
        const std::size_t take = left < room ? left : room;
        const char* close = static_cast<const char*>(std::memchr(p, '>', take));
        if (close != nullptr) {
          tag.append(p, static_cast<std::size_t>(close - p));
          const bool opens_style = walk.on_tag(tag, out);
          if (first_piece) tag_opens_style = opens_style;
          if (writes) out.push_back('>');
          inside = false;
          style_text = tag_opens_style;
          p = close + 1;
        } else {
          tag.append(p, take);
          p += take;
          if (tag.size() == kTagPieceCapacity) {
            const bool opens_style = walk.on_tag(tag, out);
            if (first_piece) tag_opens_style = opens_style;
            first_piece = false;
            tag.clear();
          }
        }
      }
      if ((!writes || out.size() >= kPageIoBufferSize) && !flush()) return false;
    }
    if (at_end) break;
  }
  // A page that ends inside a tag keeps that text as it was, without ">";
  // one that ends inside a STYLE element ends its CSS.
  if (inside && writes) out.append(tag);
  if (style_text) CssScanFinish(css, walk.css_links, out);
  return flush();
}

}  // namespace orv
