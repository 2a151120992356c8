#pragma once
// The link scanner and rewriter of stylesheets.
//
// A streaming tokenizer that knows just enough CSS to find links: every
// url(...) (unquoted, or with a single- or double-quoted string), every
// @import "..." / @import url(...), and the strings of image-set(...). It is
// fed bytes in pieces of any size, split anywhere (inside a url(, an escape,
// a comment), and copies every byte it does not replace unchanged. Comments
// and strings are skipped over, so "url(" inside them is no link. Its memory
// is fixed whatever the size of the input: a link whose text runs past the
// held capacity is copied unchanged.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crawl/link_decision.h"
#include "crawl/rewrite.h"

namespace orv {

struct RunContext;  // see crawl/run_context.h

// Bytes of one link's source text the scanner holds back until it knows the
// link is whole (escapes and trailing white space included). A link whose
// decoded text is longer than kLinkCapacity, or whose source runs past this,
// is left as it is.
inline constexpr std::size_t kCssHeldCapacity = 4 * 1024;
// Stylesheets reached through stylesheets: a resource met in a stylesheet of
// this level is not followed.
inline constexpr uint8_t kStylesheetLevels = 8;

// One link as the scanner finds it.
struct CssLink {
  std::string_view link;  // decoded: escapes resolved, quotes and surrounding white space gone
  bool is_import = false; // the link of an @import
  char quote = 0;         // '"' or '\'' when written as a string, 0 when unquoted
};

// Asked for each link found: the text to put in its place (plain text, the
// scanner escapes it for where it stands), or nullopt to leave the link's
// bytes exactly as they were.
using CssLinkFn = std::function<std::optional<std::string>(const CssLink&)>;

// The scanner's state between pieces. Start with a default-constructed one.
struct CssScanner {
  // Where the tokenizer stands (see css_scan.cpp).
  uint8_t state = 0;
  uint8_t after_escape = 0;    // the state an escape returns to
  char quote = 0;              // of the string being read
  uint32_t escape_value = 0;
  uint8_t escape_digits = 0;
  // The word being read (decoded, ASCII lower-case; a longer word is marked
  // long) and whether it is an at-keyword or a hash.
  char word[20] = {};
  uint8_t word_size = 0;
  bool word_long = false;
  uint8_t word_kind = 0;
  // Context of the coming tokens.
  bool after_import = false;   // only white space and comments since @import
  bool in_namespace = false;   // an @namespace prelude: its url() is no resource
  int32_t paren_depth = 0;
  int32_t image_set_depth = 0; // paren depth of an open image-set(, or 0
  // The link being read: its source bytes held back, and its decoded text.
  // `holding` is false while a link is read that will be copied unchanged.
  bool holding = false;
  bool link_is_import = false;
  std::string held;
  std::string decoded;
  std::size_t link_source_size = 0;  // bytes of `held` before trailing white space
  // Counts, for the caller's status and for tests.
  int32_t links = 0;     // links handed to the callback
  int32_t replaced = 0;  // links whose text was replaced
};

// Scans `bytes`, the next piece of the stylesheet, appending the output to
// `out` (bytes of a link still being read are held back for the next piece).
void CssScanFeed(CssScanner& scanner, std::string_view bytes, const CssLinkFn& on_link,
                 std::string& out);
// Ends the stylesheet: a link left unfinished at the end is decided as CSS
// ends it (a string or url( without its close), and whatever is held is
// written out.
void CssScanFinish(CssScanner& scanner, const CssLinkFn& on_link, std::string& out);
// The whole of `css` at once (a style attribute, a test): the output.
std::string CssRewriteText(std::string_view css, const CssLinkFn& on_link);

// Escapes `text` for use as a link's value: inside a string quoted with
// `quote`, or unquoted inside url(...) when `quote` is 0. Characters that
// would end the value, or that an HTML scanner around the CSS would take for
// markup ('"', '\'', '<', '>', '&'), are written as CSS escapes.
std::string CssEscapeLink(std::string_view text, char quote);

// Copies the stylesheet at `source_path` to `target_path` through the
// scanner, asking `on_link` for each link. The copy is written under a
// temporary name beside the target and renamed into place only once every
// byte was read and written; it keeps the source's modification time and
// mode. False (the target untouched, no temporary left) when the source
// cannot be opened or any step fails. When the source is the target itself,
// the stylesheet is scanned where it lies and written again only when the
// scan changes a byte; *unchanged (optional) tells when it did not.
bool RewriteCssFile(const std::string& source_path, const std::string& target_path,
                    const CssLinkFn& on_link, CssScanner* counts = nullptr, bool* unchanged = nullptr);

// RewriteCssFile for a stylesheet held in memory: the copy gets `stamp`'s
// time and the mode of the file it replaces. False (the target untouched, no
// temporary left) when any step fails.
bool RewriteCssBytes(std::string_view bytes, const FileStamp& stamp, const std::string& target_path,
                     const CssLinkFn& on_link, CssScanner* counts = nullptr);

// Where CSS whose links the crawl follows stands.
enum class CssSource {
  kStylesheet,  // a stored stylesheet of its own
  kPage,        // a page's STYLE element or style attribute
};

// The crawl's callback for the links of CSS: each link is judged by
// DecideLink against `base` (a stylesheet's own address, or the page's base
// with its BASE tag), its map record added when new, its resource pushed when
// not yet visited, and it is replaced by the local name (a fragment kept
// after it). A resource met in a stylesheet is pushed at the stylesheet's
// level, one stylesheet level further; one met in a page's CSS as the page's
// tags push theirs (one level further, stylesheet level 0); neither is a
// page. Links of a stylesheet of kStylesheetLevels or more are left alone.
// Counts go to `report` (`tags`: links met). The callback keeps references
// to `run`, `base`, `source` and `report`: they must outlive it.
CssLinkFn CrawlCssLinks(RunContext& run, LinkBase& base, const CrawlItem& source, CssSource where,
                        bool not_modified, RewriteReport& report);

// The crawl's stylesheet rewrite, the sibling of RewritePage: copies the
// stylesheet at `source_path` to JoinPath(LocalDir, item.local_name), each
// link resolved against the stylesheet's own address (item.address), judged
// by DecideLink, replaced by the resource's local name when followed and
// pushed when new (one stylesheet level further than `item`). A link met in
// a stylesheet of kStylesheetLevels is left alone. In a rescan
// (`not_modified`) a link that is a local name of the map stands for its
// address. A source that is the stored stylesheet itself is scanned where it
// lies and written again only when a link changes (`report->unchanged`
// otherwise).
//
// Returns false when the source cannot be opened or is no regular file:
// nothing is written. Returns true otherwise; when the rewrite fails a
// separate source is renamed to the local name, so the stylesheet stays
// exactly as it was, and `report->written` is false.
bool RewriteStylesheet(RunContext& run, const std::string& source_path, const CrawlItem& item,
                       bool not_modified, RewriteReport* report = nullptr);

// RewriteStylesheet for a stylesheet fetched into memory, written with
// `stamp` as its time; when the rewrite fails it goes in place as it came.
bool RewriteHeldStylesheet(RunContext& run, std::string_view bytes, const FileStamp& stamp, const CrawlItem& item,
                           RewriteReport* report = nullptr);

}  // namespace orv
