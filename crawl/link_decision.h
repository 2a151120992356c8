#pragma once
// The one decision about a link found on a page: the address it resolves to,
// whether the copy follows it (and why not), its type, the local name it gets
// and whether it would be pushed. The link scanner and check-link both ask
// DecideLink, so they cannot drift apart.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crawl/crawl_state.h"
#include "crawl/filters.h"
#include "model/project.h"
#include "url/url_resolve.h"

namespace orv {

// Text capacities of a link (characters, terminator not counted).
inline constexpr std::size_t kLinkCapacity = 1024;      // a longer value is left alone
inline constexpr std::size_t kBaseHrefCapacity = 1999;

// Why a link is not followed (kFollowed when it is). Refusals by the entry's
// filters come after the link's own form was accepted.
enum class LinkReason {
  kFollowed,
  kNotWebLink,         // empty after the fragment cut, another scheme, a ":" (classic)
  kParamsOrQuery,      // ";" parameters, or a "?" query of a page link
  kTooLong,            // more than kLinkCapacity characters
  kUnfinished,         // the value runs on past the end of a tag piece
  kAddressCut,         // the resolved address fills a part's capacity: it may have been cut
  kNoEntry,            // the page's entry does not exist
  kForeignHost,
  kOutsideDirectory,
  kTypeOff,
  kNotIncluded,
  kExcluded,
  kMapFull,            // a new address and no room left in the map
  kRobots,             // the host's robots.txt refuses it (robots_host names the host)
};
// The words check-link prints for a reason ("" for kFollowed).
const char* LinkReasonText(LinkReason reason);

// Where the links of one page resolve: the href of its last BASE tag, or the
// page's own address while there is none. The base in use is split once and
// the split is kept until the base changes.
struct LinkBase {
  std::string page;  // the page's address (the final one after redirects)
  std::string href;  // the last BASE tag's link, at most kBaseHrefCapacity characters
  std::string split_of;
  UrlParts parts;    // UrlParse(split_of)
  bool split_valid = false;
};
LinkBase NewLinkBase(std::string_view page_address);
// The address links resolve against now.
std::string_view CurrentBase(const LinkBase& base);

// One link as the scanner finds it in a tag.
struct LinkQuery {
  std::string_view value;     // the attribute's value, fragment and all
  bool cut = false;           // the value went on beyond what was read
  bool unfinished = false;    // the value ran to the end of a tag piece the tag goes on after
  bool sets_base = false;     // a BASE tag: its link becomes the base, for itself too
  bool not_modified = false;  // a rescanned page: its links may be local names of the map
  bool requisites = false;    // the project fetches page requisites: their types are known
  bool requisite = false;     // the link is something the page needs to be shown (not a page link)
  bool https = false;         // "https://" links are web links (the project's option)
  // Relative links with a ":" in their path ("/wiki/File:x.png") are links
  // too, not another scheme (the project's offline-links option).
  bool colon_paths = false;
};

struct LinkVerdict {
  std::string link;         // the value without its fragment: what a followed link replaces
  bool mapped_back = false; // `link` is a local name of the map, standing for its address
  std::string resolved;     // the absolute address; empty when the link's form was refused
  // A link refused for its query or parameters: its absolute address all
  // the same (fragment cut), which an offline copy writes in its place.
  std::string absolute;
  bool follow = false;
  LinkReason reason = LinkReason::kNotWebLink;
  ResourceType type = ResourceType::None;
  bool is_page = false;     // scanned as a page once fetched (None or Html)
  std::string local_name;   // the map record's name, or the one a new record gets
  int32_t record = -1;      // position of the address's map record; -1 when new
  bool push = false;        // new, or known but not yet visited in this run
  std::string robots_host;  // kRobots: the host whose robots.txt refused the link
  bool requisite = false;   // judged as a requisite of the page (requisites fetched)
  bool with_query = false;  // a requisite whose query is part of its address
  bool base_tag = false;    // the link is a BASE tag's
};
// Why a followed link is followed, when a rule beyond the plain page link
// says so ("stylesheet of the page"); "" otherwise.
std::string LinkFollowText(const LinkVerdict& verdict);

// Asks robots.txt about an address the copy would fetch: true when allowed,
// else false with the host (and port) named in `host`.
struct RunContext;  // see crawl/run_context.h

struct RobotsAsk {
  bool (*allows)(void* user, std::string_view address, std::string* host) = nullptr;
  void* user = nullptr;
};

// Decides `query` on a page whose entry is `entry` (null when it is gone),
// against `base` (read, split when needed, and set by a BASE tag) and `map`
// (read only: the caller adds the record and pushes). With `robots`, a link
// that would be pushed is asked about last. A new address's local name is
// none of `also_taken` (optional) either.
LinkVerdict DecideLink(LinkBase& base, const LinkQuery& query, const Entry* entry, const UrlMap& map,
                       const RobotsAsk* robots = nullptr, const LocalNameSet* also_taken = nullptr);

// DecideLink in its two steps, for a scan that runs apart from the map (on
// a worker). DecideLinkForm judges the link's form, resolution and the
// entry's filters into `*verdict` (a fresh one), with `*resolved_parts`
// the resolved address split; true when only the map and robots.txt are
// left to say, which DecideLinkInMap then does (`path`: the split path;
// `page_name`: the link is a page link of a project fetching requisites,
// named as a page). A rescanned page's local names are read back as
// addresses through `map`, or without it through `names` (neither: not at
// all); `*named` (optional) gets the position the look-up found (-1: none),
// and stays as it was when there was no look-up.
bool DecideLinkForm(LinkBase& base, const LinkQuery& query, const Entry* entry, const UrlMap* map,
                    LinkVerdict* verdict, UrlParts* resolved_parts, const MapNameIndex* names = nullptr,
                    int32_t* named = nullptr);
void DecideLinkInMap(LinkVerdict& verdict, std::string_view path, bool page_name, const UrlMap& map,
                     const RobotsAsk* robots, const LocalNameSet* also_taken = nullptr);

// A link of a page as a scan apart from the run (a worker's) met it, judged
// by DecideLinkForm: the run's scans of the same page take it in place of
// judging the link again, and the map says the rest.
inline constexpr int32_t kNoNameLookUp = -2;
struct LinkForm {
  std::string value;     // the link as the scan read it: the scans agree only when it is the same
  LinkVerdict verdict;   // DecideLinkForm's
  bool passed = false;   // its answer: the map and robots.txt are left to say
  bool page_name = false;  // named as a page (see DecideLinkInMap)
  std::string path;        // passed and named as a page: the resolved address's split path
  // A rescanned page's link: the record its local-name look-up found (-1:
  // none; kNoNameLookUp: there was none), which the map must still give.
  int32_t named = kNoNameLookUp;
  // The rest of the scan's query (`value` aside), for judging the link again.
  LinkQuery query;
  // The bytes of the page a replacement of the link covers, [raw_begin,
  // raw_end), and how it is written there: escaped for `quote`, and as a
  // srcset candidate when `srcset`.
  std::size_t raw_begin = 0;
  std::size_t raw_end = 0;
  char quote = 0;
  bool srcset = false;
};

// The forms of one page's links, as a listing apart from the run found them.
struct LinkForms {
  std::vector<LinkForm> links;
  // Every link the page's rewrite judges is among them, and the page holds
  // no stylesheet the rewrite reads and no BASE: with the bytes they were
  // listed from (`size` of them, `digest` their hash), they are all the
  // rewrite needs.
  bool whole = false;
  std::size_t size = 0;
  std::size_t digest = 0;
  int32_t tags = 0;  // the page's tags (and tag pieces), as its rewrite counts them
  // How many of `links` come before the page's first link in CSS (a STYLE
  // element's text or a style attribute), which the listing does not judge:
  // a prediction from the forms ends there. SIZE_MAX: the page has none.
  std::size_t before_css = SIZE_MAX;
};

// About what `forms` hold in memory, in bytes.
std::size_t FormBytes(const LinkForms& forms);

// A tag's link as a browser reads it: the value without the HTML white space
// around it (offline links). `*lead` is how much of it went in front.
std::string_view LinkWithoutSpace(std::string_view value, std::size_t* lead);

// What a link's text (`verdict.link`, its fragment not included) becomes in
// the copy. `record` (null otherwise) is the resource's map record when its
// local name may be written: the link was followed and took it, or the
// resource is in the copy already (see RecordInCopy). nullopt leaves the link
// as it stands. With the project's offline-links option, a link that names
// an address but no local file is written as its absolute address, so that
// it opens online; a BASE tag so left is written as `own_name`, the local
// name of the page holding it, so that the local names beside it still open.
// The text is plain: the caller escapes it for where it stands. Every
// scanner (tags, srcsets, CSS) writes its links through here.
std::optional<std::string> WrittenLink(const RunContext& run, const LinkVerdict& verdict,
                                       const UrlMapRecord* record, std::string_view own_name = {});

// For a link the copy would follow but does not from where it stands (a
// page link of a page at its entry's last level, a link of a stylesheet past
// the stylesheet levels): the map record of its resource when that is on its
// way in this run or an earlier run (whose map this update loaded) left its
// file, else null. A resource whose fetch failed in this run gives null
// unless an earlier run's file of it stays (see NoteKept).
const UrlMapRecord* RecordInCopy(const RunContext& run, const LinkVerdict& verdict);

}  // namespace orv
