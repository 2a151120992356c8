#pragma once
// The link scanner and rewriter of stored pages.
//
// A byte-stream state machine, not an HTML parser: every "<" opens a tag and
// the next ">" closes it, wherever they stand. Each tag's one link (see the
// tag table in rewrite.cpp) is judged by DecideLink (crawl/link_decision.h),
// replaced inside its attribute value by the resource's local name when it is
// followed and pushed when new; every other byte is copied unchanged.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/crawl_state.h"
#include "crawl/link_decision.h"
#include "crawl/scan_source.h"
#include "net/file_stamp.h"
#include "platform/files.h"

namespace orv {

struct RunContext;  // see crawl/run_context.h

// Text capacities of the scanner (characters, terminator not counted).
inline constexpr std::size_t kTagPieceCapacity = 4097;     // a longer tag is handled in pieces
inline constexpr std::size_t kTagNameCapacity = 72;
inline constexpr std::size_t kPageIoBufferSize = 64 * 1024;

// Separators and specials of the tag tokenizer.
inline constexpr std::string_view kTagSeparators = "\n\r\t ";
inline constexpr std::string_view kTagSpecials = "=";

// What one page's rewrite did (for the caller's status and for tests).
struct RewriteReport {
  bool written = false;      // the rewritten page is in place under its local name
  bool unchanged = false;    // scanned where it lies, it held every byte already: not written
  int32_t tags = 0;          // tags (and tag pieces) handled
  int32_t followed = 0;      // links replaced by a local name
  int32_t pushed = 0;        // items pushed onto the pending stack
  int32_t refused = 0;       // links not followed because the map or stack was full
  int32_t online = 0;        // offline links: links written as their address (a BASE: as the page itself)
  FileFailure storage;       // why the rewritten page could not be stored (error 0: no such failure)
};

// Copies the page at `source_path` to JoinPath(LocalDir, item.local_name),
// rewriting followed links to local names, pushing new resources and giving
// the page the source's modification time and mode.
//
// Returns false when the source cannot be opened: nothing is written.
// Returns true otherwise. The rewritten page is written under a temporary
// name in LocalDir and renamed into place only once every byte was read and
// written, so the page under the local name stays as it was until then. When
// that fails (output not creatable, read or write error, full disk), a
// separate source is renamed to the local name as it came and no longer
// exists; `report->written` is then false. A source that is the stored page
// itself is scanned where it lies: it is written again only when the scan
// changes a byte (`report->unchanged` otherwise), and a failure leaves it as
// it was.
bool RewritePage(RunContext& run, const std::string& source_path, const CrawlItem& item,
                 bool not_modified, RewriteReport* report = nullptr);

// RewritePage for a page fetched into memory: the rewritten page replaces
// the local file with `stamp` as its time (the time its body arrived) and the
// mode the local file had. When the rewrite fails the page goes in place as
// it came (`report->written` false, `report->storage` saying why).
//
// With `forms` (FindLinkForms' of these bytes, for the item's level and its
// entry as it is now), links are taken from there as far as they reach and
// the scan agrees with them; they are used up. Whole forms of these very
// bytes stand for the scan itself: the links are judged and taken from them
// in turn and the page is written from its bytes with their replacements,
// without reading it for tags again.
bool RewriteHeldPage(RunContext& run, std::string_view bytes, const FileStamp& stamp, const CrawlItem& item,
                     RewriteReport* report = nullptr, LinkForms* forms = nullptr);

// RewritePage for the stored page itself (a source that is the page under
// item.local_name) whose bytes are in memory, all that its file holds: the
// scan reads them there and compares its output with them, and the page is
// written again only when a byte changes (from the equal part in memory on),
// keeping the mode and times of `page.info`. The file is neither opened nor
// read. A failure leaves it as it was (`report->storage` says why).
// `forms` as RewriteHeldPage takes them (FindLinkForms' of these bytes, not
// modified).
void RewriteStoredPage(RunContext& run, const StoredPage& page, const CrawlItem& item, bool not_modified,
                       RewriteReport* report = nullptr, LinkForms* forms = nullptr);

// A resource a scan of a page would push as new: what fetching ahead may ask
// for before the loop scans the page.
struct PredictedLink {
  std::string address;
  std::string local_name;
  bool is_page = false;
};
// Reads the page at `source_path` as RewritePage would scan it for `item`
// (with `not_modified` as RewritePage's), changing nothing (no record added,
// nothing pushed, nothing written), and lists in `out`, in the order the scan
// meets them, at most `max` links it would push: to addresses the map does
// not hold yet, or to records of the earlier run's map (an update) not yet
// visited, each with the local name the scan will give it after the new
// addresses before it. Only the links whose outcome is sure: no query, and
// none after the page's first link in CSS (a style attribute or STYLE text)
// or after a new address that `robots` cannot answer for from what the run
// holds already (it refuses it with a host named). False when the source
// cannot be opened or read.
//
// With `read`: a source of at most `read_max` bytes is read whole, in one
// call, and handed over in *read (its path, bytes and description as read;
// `read->path` empty when it was not kept), for RewriteStoredPage.
bool PredictPageLinks(RunContext& run, const std::string& source_path, const CrawlItem& item, bool not_modified,
                      const RobotsAsk& robots, std::size_t max, std::vector<PredictedLink>* out,
                      StoredPage* read = nullptr, std::size_t read_max = 0);
// The same for the stored page itself read whole (not modified), which the
// caller may then keep for RewriteStoredPage.
bool PredictStoredPageLinks(RunContext& run, const StoredPage& page, const CrawlItem& item, const RobotsAsk& robots,
                            std::size_t max, std::vector<PredictedLink>* out);
// Reads the regular file at `path` whole into *page when it holds at most
// `max` bytes; false otherwise (a link, a longer file, a read error).
bool ReadStoredPage(const std::string& path, std::size_t max, StoredPage* page);
// The same for a page just fetched and held in memory.
bool PredictHeldPageLinks(RunContext& run, std::string_view bytes, const CrawlItem& item, const RobotsAsk& robots,
                          std::size_t max, std::vector<PredictedLink>* out);

// Reads a page held in memory as RewriteHeldPage would, but apart from the
// run (on a worker): `options` and `entry` (the page's; null when gone)
// stand for the run's. Lists in `out`, in the order the scan meets them, the
// forms of at most `max` of the page's links that its scan would judge
// against the map (the links of a page at its last level that are only
// written are not), a BASE's included, and whether they are whole (see
// LinkForms).
//
// With `not_modified` the bytes are the stored page itself, whose local
// names are read back through `names` (the earlier run's map as it was
// loaded); the forms then end before the page's first BASE, which sets the
// base by the run's map.
void FindLinkForms(const ProjectOptions& options, const Entry* entry, std::string_view bytes, const CrawlItem& item,
                   std::size_t max, LinkForms* out, bool not_modified = false,
                   const MapNameIndex* names = nullptr);
// PredictHeldPageLinks (or PredictStoredPageLinks) from the page's forms:
// the same links, when the forms were found with the run's options and the
// entry as it is now, and as many of them as the forms reach. False (and
// nothing listed) when the map now gives a rescanned page's local name
// another record than the forms found: the caller predicts from the page.
bool PredictFromForms(RunContext& run, const LinkForms& forms, const RobotsAsk& robots, std::size_t max,
                      std::vector<PredictedLink>* out);

// Handles the text of one whole tag (between "<" and ">", neither included)
// on its own: appends it to `out`, rewritten or unchanged. Reads and sets
// `base_href`.
void HandleTag(RunContext& run, std::string_view tag, const CrawlItem& item, std::string& base_href,
               bool not_modified, std::string& out, RewriteReport* report = nullptr);

// How the scanner reads the links of a tag (`tag`: its text between "<" and
// ">"): false when no rule of the tag reads any; else `requisite` tells
// whether they are requisites of the page rather than page links.
bool TagLinkRole(std::string_view tag, bool requisites, bool* requisite);

// Reads the next token of `text` from `position` (updated). Separators are
// skipped; a special character is a token of its own; a quoted token runs to
// the next quote of the kind that opened it (quotes excluded); a token holds at most `max`
// characters. False at the end of the text. `begin` (optional) receives the
// offset of the token's first character in `text`.
bool NextTagToken(std::string& token, std::size_t max, std::string_view text, std::size_t& position,
                  std::string_view specials, std::string_view separators,
                  std::size_t* begin = nullptr);

// Where an attribute's value lies in the tag text.
struct AttributeValue {
  std::string value;
  std::size_t begin = 0;  // offset of the value's first byte in the text
  std::size_t end = 0;    // offset just past its last byte (closing quote excluded)
  bool cut = false;       // the value went on beyond the maximum asked for
};
// Finds the attribute `name` (ASCII case ignored) in `text` and its value (at
// most `max` characters). An attribute without "=" is skipped and the token
// after it is the next attribute name. False when not found (value empty).
bool FindAttribute(AttributeValue& out, std::size_t max, std::string_view name, std::string_view text);

}  // namespace orv
