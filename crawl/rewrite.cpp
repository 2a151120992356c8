#include "crawl/rewrite.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <array>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/texts.h"
#include "crawl/css_scan.h"
#include "crawl/html_value.h"
#include "crawl/link_decision.h"
#include "crawl/run_context.h"
#include "crawl/scan_source.h"
#include "crawl/shortest_levels.h"
#include "net/http.h"

namespace orv {
namespace {

// How an attribute's value holds its links.
enum class ValueKind : uint8_t {
  kLink,     // the whole value is one link
  kSrcset,   // image candidates: "link descriptors", separated by commas
  kRefresh,  // a META refresh's content: "N; url=link"
  kStyle,    // CSS declarations (a style attribute)
};

struct RuleAttribute {
  std::string_view name;
  std::string_view fallback = {};  // looked up only when `name` is absent
  ValueKind kind = ValueKind::kLink;
};

// Most attributes a rule reads from one tag.
inline constexpr std::size_t kRuleAttributes = 4;

// The link attributes of each tag that can carry links. Tried in order; a
// tag name matches at most one rule. A requisite is what the page needs to
// be shown (an image, a script, a background): it is followed from a page at
// its entry's last level too, when the project fetches requisites.
struct TagRule {
  std::string_view tag;
  std::array<RuleAttribute, kRuleAttributes> attributes;
  bool requisite;
};

constexpr TagRule kTagRules[] = {
    {"BASE", {RuleAttribute{"HREF"}}, false},
    {"A", {RuleAttribute{"HREF"}}, false},
    {"FRAME", {RuleAttribute{"SRC"}}, false},
    {"IFRAME", {RuleAttribute{"SRC"}}, false},
    {"AREA", {RuleAttribute{"HREF"}}, false},
    {"BODY", {RuleAttribute{"BACKGROUND"}}, true},
    {"IMG", {RuleAttribute{"SRC", "DYNSRC"}}, true},
    {"TD", {RuleAttribute{"BACKGROUND"}}, true},
    {"TH", {RuleAttribute{"BACKGROUND"}}, true},
    {"TR", {RuleAttribute{"BACKGROUND"}}, true},
    {"TABLE", {RuleAttribute{"BACKGROUND"}}, true},
    {"INPUT", {RuleAttribute{"SRC"}}, true},
    // An applet's ARCHIVE, CODE and CODEBASE are read one after the other
    // into the same link, each emptying it when absent: only CODEBASE decides.
    {"APPLET", {RuleAttribute{"CODEBASE"}}, true},
    {"SCRIPT", {RuleAttribute{"URL"}}, true},
    {"EMBED", {RuleAttribute{"SRC"}}, true},
    {"BGSOUND", {RuleAttribute{"SRC"}}, true},
};

// Looked up before the table above when the project fetches requisites.
// Every attribute of a rule that the tag carries is a link of its own.
constexpr TagRule kRequisiteTagRules[] = {
    {"LINK", {RuleAttribute{"HREF"}}, true},  // a navigation rel makes it a page link (see IsNavigationLink)
    {"SCRIPT", {RuleAttribute{"SRC", "URL"}}, true},
    {"IMG",
     {RuleAttribute{"SRC", "DYNSRC"}, RuleAttribute{"SRCSET", {}, ValueKind::kSrcset}, RuleAttribute{"DATA-SRC"},
      RuleAttribute{"DATA-SRCSET", {}, ValueKind::kSrcset}},
     true},
    {"SOURCE",
     {RuleAttribute{"SRC"}, RuleAttribute{"SRCSET", {}, ValueKind::kSrcset}, RuleAttribute{"DATA-SRC"},
      RuleAttribute{"DATA-SRCSET", {}, ValueKind::kSrcset}},
     true},
    {"VIDEO", {RuleAttribute{"SRC"}, RuleAttribute{"POSTER"}}, true},
    {"AUDIO", {RuleAttribute{"SRC"}}, true},
    {"TRACK", {RuleAttribute{"SRC"}}, true},
    {"OBJECT", {RuleAttribute{"DATA"}}, true},
    // The page a refresh leads to is a page link (only with http-equiv="refresh").
    {"META", {RuleAttribute{"CONTENT", {}, ValueKind::kRefresh}}, false},
};

constexpr std::size_t LongestTagName() {
  std::size_t longest = 0;
  for (const TagRule& rule : kTagRules) longest = rule.tag.size() > longest ? rule.tag.size() : longest;
  for (const TagRule& rule : kRequisiteTagRules) longest = rule.tag.size() > longest ? rule.tag.size() : longest;
  return longest;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The rules of a table by the first letter of their tag name.
using RulesByLetter = std::array<std::vector<const TagRule*>, 26>;

RulesByLetter IndexRules(std::span<const TagRule> rules) {
  RulesByLetter index;
  for (const TagRule& rule : rules) index[static_cast<std::size_t>(rule.tag[0] - 'A')].push_back(&rule);
  return index;
}

const TagRule* FindIn(const RulesByLetter& rules, std::string_view tag_name, char first) {
  for (const TagRule* rule : rules[static_cast<std::size_t>(first - 'A')]) {
    if (rule->tag.size() == tag_name.size() && EqualsNoCase(tag_name, rule->tag)) return rule;
  }
  return nullptr;
}

const TagRule* FindRule(std::string_view tag_name, bool requisites) {
  // Most tags of a page carry no link: length and first letter rule them out.
  if (tag_name.empty() || tag_name.size() > LongestTagName()) return nullptr;
  const char first = Upper(tag_name[0]);
  if (first < 'A' || first > 'Z') return nullptr;
  static const RulesByLetter kClassic = IndexRules(kTagRules);
  static const RulesByLetter kRequisite = IndexRules(kRequisiteTagRules);
  if (requisites) {
    if (const TagRule* rule = FindIn(kRequisite, tag_name, first)) return rule;
  }
  return FindIn(kClassic, tag_name, first);
}

// A LINK whose REL names a neighbouring page leads to a page, not to a part
// of this one.
bool IsNavigationLink(std::string_view attributes) {
  static constexpr std::string_view kNavigation[] = {"prev", "next", "index", "search", "help"};
  AttributeValue rel;
  if (!FindAttribute(rel, kLinkCapacity, "REL", attributes)) return false;
  std::size_t position = 0;
  std::string_view word;
  while (position < rel.value.size()) {
    const std::size_t begin = rel.value.find_first_not_of(kTagSeparators, position);
    if (begin == std::string::npos) break;
    std::size_t end = rel.value.find_first_of(kTagSeparators, begin);
    if (end == std::string::npos) end = rel.value.size();
    word = std::string_view(rel.value).substr(begin, end - begin);
    for (const std::string_view navigation : kNavigation) {
      if (EqualsNoCase(word, navigation)) return true;
    }
    position = end;
  }
  return false;
}

// True when `text` may hold a style attribute: a cheap test before the
// attributes of a tag without link rules are read.
bool MayHoldStyle(std::string_view text) {
  // Only an attribute with a value counts: look before each "=".
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* eq = static_cast<const char*>(std::memchr(begin, '=', text.size())); eq != nullptr;
       eq = static_cast<const char*>(std::memchr(eq + 1, '=', static_cast<std::size_t>(end - eq - 1)))) {
    const char* name_end = eq;
    while (name_end > begin && kTagSeparators.find(name_end[-1]) != std::string_view::npos) --name_end;
    if (name_end - begin >= 5 && EqualsNoCase(std::string_view(name_end - 5, 5), "style")) return true;
    if (eq + 1 == end) break;
  }
  return false;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// Pushes the resource; false (record left unvisited, so a later meeting
// pushes it again) when the stack refuses it.
bool PushResource(RunContext& run, UrlMapRecord& record, const CrawlItem& page, bool is_page) {
  auto next = std::make_unique<CrawlItem>();
  next->address = record.address;
  next->level = page.level < UINT8_MAX ? static_cast<uint8_t>(page.level + 1) : page.level;
  next->IsPage = is_page;
  next->local_name = record.local_name;
  next->entry_index = page.entry_index;
  const CrawlItem* pushed = next.get();
  if (!StackPush(run.stack, std::move(next))) {
    record.visited = false;
    return false;
  }
  NoteLevel(run, *pushed);  // the stack holds it now
  record.visited = true;
  return true;
}

// A set of bytes as a bitmap, so that a token scan tests each byte once.
struct ByteSet {
  uint64_t bits[4] = {0, 0, 0, 0};
  constexpr bool Has(char c) const {
    const auto b = static_cast<unsigned char>(c);
    return ((bits[b >> 6] >> (b & 63)) & 1u) != 0;
  }
};

constexpr ByteSet MakeByteSet(std::string_view a, std::string_view b = {}) {
  ByteSet set;
  for (std::string_view part : {a, b}) {
    for (const char c : part) {
      const auto u = static_cast<unsigned char>(c);
      set.bits[u >> 6] |= uint64_t{1} << (u & 63);
    }
  }
  return set;
}

struct TokenSets {
  ByteSet separators;
  ByteSet specials;
  ByteSet stops;  // separators and specials: where a plain token ends
};

constexpr TokenSets MakeTokenSets(std::string_view specials, std::string_view separators) {
  return TokenSets{MakeByteSet(separators), MakeByteSet(specials), MakeByteSet(separators, specials)};
}

constexpr TokenSets kTagSets = MakeTokenSets(kTagSpecials, kTagSeparators);

// The tokenizer over views: where the token lies in `text`. False at the end.
// `cut` (optional) tells whether the token went on beyond `max`.
bool ScanTagToken(std::string_view text, std::size_t max, std::size_t& position, const TokenSets& sets,
                  std::string_view& token, bool* cut = nullptr) {
  token = {};
  if (cut != nullptr) *cut = false;
  const std::size_t size = text.size();
  if (position >= size) return false;
  std::size_t p = position;
  while (p < size && sets.separators.Has(text[p])) ++p;
  if (p >= size) {
    position = p;
    return false;
  }
  const char c = text[p];
  std::size_t start = p;
  if (sets.specials.Has(c)) {
    ++p;
    token = text.substr(start, 1);
  } else if (IsQuote(c)) {
    // Only the kind of quote that opened the value closes it, as browsers
    // read it: href="it's.htm" is one value.
    start = ++p;
    // The closing quote by one search over what the token may take.
    const std::size_t limit = size - start < max ? size : start + max;
    const void* close = std::memchr(text.data() + start, c, limit - start);
    p = close == nullptr ? limit : static_cast<std::size_t>(static_cast<const char*>(close) - text.data());
    token = text.substr(start, p - start);
    if (cut != nullptr) *cut = p < size && text[p] != c;
    if (p < size) ++p;  // the closing quote, or the first character beyond the limit
  } else {
    while (p < size && p - start < max && !sets.stops.Has(text[p])) ++p;
    token = text.substr(start, p - start);
    if (cut != nullptr) *cut = p < size && !sets.stops.Has(text[p]);
  }
  position = p;
  return true;
}

// One change to the tag text: [begin, end) of the attribute text becomes `text`.
struct TagEdit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};

// What a prediction's scan would have added to the run by the link at hand:
// the new addresses and the local names given them, so that each link after
// them is named as the scan will name it.
struct Foresight {
  AddressSet addresses;
  LocalNameSet names;
  bool done = false;  // a link was met whose outcome it cannot foresee: nothing after it is sure
};

// What the scanner keeps while it copies one page.
struct PageScan {
  RunContext* run;  // null for a listing of forms, which runs apart from the run
  const ProjectOptions& options;
  const Entry* entry;  // the page's entry; null when it is gone
  const CrawlItem& item;
  bool not_modified;
  LinkBase base;
  RewriteReport& report;
  std::vector<TagEdit> edits = {};  // of the tag at hand, kept for its capacity
  // The value at hand holds page links of a page at its entry's last level,
  // with offline links: they are judged and written, neither followed nor pushed.
  bool hold = false;
  // A prediction (see PredictPageLinks): links are judged and listed, and
  // nothing of the run changes.
  std::vector<PredictedLink>* predicted = nullptr;
  const RobotsAsk* predict_robots = nullptr;
  std::size_t predict_max = 0;
  Foresight foresight;
  // A listing of forms (see FindLinkForms): neither the map nor anything
  // else of the run is read.
  LinkForms* list_forms = nullptr;
  // Forms listed for this page, taken in turn (`next_form`) while the scan
  // meets the same links.
  LinkForms* forms = nullptr;
  std::size_t next_form = 0;
  const MapNameIndex* names = nullptr;  // a listing's look-up of a rescanned page's local names
  bool stop_listing = false;            // a listing met a rescanned page's BASE
  // A listing: the page holds something its rewrite judges or changes that
  // no form stands for (the forms are not whole).
  bool partial = false;
  // Where the tag at hand and its attribute text start in the page's bytes.
  std::size_t tag_at = 0;
  std::size_t attributes_at = 0;
};

PageScan ScanOf(RunContext& run, const CrawlItem& item, bool not_modified, RewriteReport& report) {
  return PageScan{&run, run.project.Options, ListGet(run.project.Entries, item.entry_index), item, not_modified,
                  NewLinkBase(item.address), report};
}

// A rescanned page's link (`link`, its fragment cut when `with_fragment`)
// that names the local name given to a new address before it: the scan reads
// it back as that address and judges it from there, which a prediction does
// not follow.
bool NamesFreshRecord(const Foresight& seen, std::string_view link, bool with_fragment) {
  if (seen.names.empty()) return false;
  return with_fragment ? seen.names.contains(UrlCutFragment(link)) : seen.names.contains(link);
}

// A prediction or a listing: links are judged, nothing is written.
bool Lists(const PageScan& page) { return page.predicted != nullptr || page.list_forms != nullptr; }

// What takes the links of a STYLE element's text or a style attribute: the
// rewrite's requisites. A prediction or a listing judges none of them, so
// what the scan pushes from the first on (and the names it gives) cannot be
// foreseen; a data: address is never fetched.
CssLinkFn PageCssLinks(PageScan& page) {
  if (!Lists(page)) {
    return CrawlCssLinks(*page.run, page.base, page.item, CssSource::kPage, page.not_modified, page.report);
  }
  return [&page](const CssLink& link) -> std::optional<std::string> {
    if (!StartsWithNoCase(link.link, "data:")) {
      page.foresight.done = true;
      LinkForms* forms = page.list_forms;
      if (forms != nullptr && forms->before_css == SIZE_MAX) forms->before_css = forms->links.size();
    }
    return std::nullopt;
  };
}

// Lists a link the scan would follow to a new address, when its outcome is
// sure. `verdict` was judged against the map and `seen.names`; `seen` learns
// what the scan would add for it.
void NotePredicted(const RunContext& run, std::size_t max, const LinkVerdict& verdict,
                   std::vector<PredictedLink>& out, Foresight& seen) {
  if (seen.done || out.size() >= max) return;
  const bool fresh = verdict.record < 0;
  if (!verdict.follow) {
    // A new address that robots.txt may yet allow would take a name the
    // links after it cannot foresee; a full map refuses them all.
    if ((fresh && verdict.reason == LinkReason::kRobots && !verdict.robots_host.empty()) ||
        verdict.reason == LinkReason::kMapFull) {
      seen.done = true;
    }
    return;
  }
  if (!verdict.push) return;
  if (fresh) {
    if (ListCount(run.map.records) + static_cast<int64_t>(seen.addresses.size()) >= kListLimit) {
      seen.done = true;  // the scan's map fills up here
      return;
    }
    // Met before: the scan found the record it added then.
    if (!seen.addresses.insert(verdict.resolved).second) return;
    seen.names.insert(verdict.local_name);
  } else if (verdict.record >= run.loaded_records) {
    // A known address is sure only as a record of the earlier run's map (an
    // update), whose local name it keeps; one this run added may be a
    // redirect's.
    return;
  }
  if (verdict.with_query || verdict.resolved.find('?') != std::string::npos) return;
  for (const PredictedLink& known : out) {
    if (MapAddressEqual{}(known.address, verdict.resolved)) return;  // pushed once, at its first meeting
  }
  out.push_back(PredictedLink{verdict.resolved, verdict.local_name, verdict.is_page});
}

// One value found in a tag's attributes.
struct FoundValue {
  std::string_view value;
  std::size_t begin = 0;  // offset of its first byte in the attribute text
  bool cut = false;       // it went on beyond what was read
  char quote = 0;         // the quote around it, 0 when unquoted
  bool found = false;
};

// Reads the attributes of `text` once, keeping the first value of each name
// in `names` (ASCII case ignored; an empty name is never looked up).
void CollectAttributes(std::string_view text, std::span<const std::string_view> names, std::size_t max,
                       std::span<FoundValue> out) {
  std::size_t position = 0;
  std::string_view attribute, equals, value;
  while (ScanTagToken(text, kTagNameCapacity, position, kTagSets, attribute)) {
    const std::size_t after_name = position;
    if (!ScanTagToken(text, 2, position, kTagSets, equals)) break;
    if (equals != "=") {
      position = after_name;  // a valueless attribute: the next name follows
      continue;
    }
    bool cut = false;
    if (!ScanTagToken(text, max, position, kTagSets, value, &cut)) break;
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (out[k].found || names[k].size() != attribute.size() || !EqualsNoCase(attribute, names[k])) continue;
      FoundValue& f = out[k];
      f.found = true;
      f.value = value;
      f.cut = cut;
      f.begin = static_cast<std::size_t>(value.data() - text.data());
      f.quote = f.begin > 0 && IsQuote(text[f.begin - 1]) ? text[f.begin - 1] : 0;
    }
  }
}

// A link's outcome for the tag: when `replace`, the first `length` bytes of
// the (decoded) link become `text`, which is plain and still to be escaped.
struct LinkEdit {
  bool replace = false;
  std::size_t length = 0;
  std::string text;
};

// Lists the form of a link, in the order the scan meets it.
void NoteForm(PageScan& page, const LinkQuery& query) {
  std::vector<LinkForm>& out = page.list_forms->links;
  // A BASE sets the base the page's CSS resolves against: the rewrite
  // judges it again.
  if (query.sets_base) page.partial = true;
  if (page.stop_listing || out.size() >= page.predict_max) {
    page.partial = true;
    return;
  }
  // A rescanned page's BASE may read another base back than the run's map
  // would: the forms end before it.
  if (page.not_modified && query.sets_base) {
    page.stop_listing = true;
    return;
  }
  LinkForm& form = out.emplace_back();
  form.value.assign(query.value);
  form.query = query;
  form.query.value = {};
  form.page_name = query.requisites && !query.requisite;
  UrlParts parts;
  form.passed =
      DecideLinkForm(page.base, query, page.entry, nullptr, &form.verdict, &parts, page.names, &form.named);
  if (form.passed && form.page_name) form.path = std::move(parts.path);
}

// The page's listed form of the link, while the scan meets the links they
// were listed for; null otherwise, and for a BASE, which is judged again as
// it sets the base the page's CSS resolves against.
LinkForm* FormOf(PageScan& page, const LinkQuery& query) {
  if (page.forms == nullptr) return nullptr;
  std::vector<LinkForm>& links = page.forms->links;
  if (page.next_form >= links.size() || links[page.next_form].value != query.value) {
    page.forms = nullptr;  // they no longer stand for this scan
    return nullptr;
  }
  LinkForm& form = links[page.next_form++];
  return query.sets_base ? nullptr : &form;
}

// Whether the map still reads a rescanned page's local name of the form as
// the listing did (a form of another link: always).
bool NameStands(const UrlMap& map, const LinkForm& form) {
  return form.named == kNoNameLookUp || FindByLocalName(map, form.verdict.link) == form.named;
}

// The verdict of a link from its listed form: the map and robots.txt say the
// rest. False when a rescanned page's local name no longer stands for the
// record it did; the form is used up otherwise.
bool TakeForm(PageScan& page, LinkForm& form, const RobotsAsk& robots, LinkVerdict* verdict) {
  if (!NameStands(page.run->map, form)) return false;
  *verdict = std::move(form.verdict);
  if (form.passed) DecideLinkInMap(*verdict, form.path, form.page_name, page.run->map, &robots);
  return true;
}

// Adds the map record a followed link needs and pushes its resource; the
// record, or null when the map or the stack refused it (counted).
UrlMapRecord* TakeFollowed(PageScan& page, const LinkVerdict& verdict) {
  RunContext& run = *page.run;
  UrlMapRecord* record = MapRecord(run.map, verdict.record);
  if (record == nullptr) {
    record = MapRecord(run.map, AddMapRecord(run.map, verdict.resolved, verdict.local_name));
    if (record == nullptr) {  // map full: the link stays as it was
      ++page.report.refused;
      return nullptr;
    }
  }
  if (verdict.push && !PushResource(run, *record, page.item, verdict.is_page)) {
    ++page.report.refused;
    return nullptr;
  }
  if (!verdict.push && verdict.is_page) (void)PushAtLowerLevel(run, *record, page.item);
  ++page.report.followed;
  if (verdict.push) ++page.report.pushed;
  NoteLink(run.links, run.report, page.item.local_name, record->local_name);
  return record;
}

// What the text of a judged link becomes, `record` its resource's when its
// local name may be written.
LinkEdit EditOf(PageScan& page, const LinkVerdict& verdict, const UrlMapRecord* record) {
  LinkEdit edit;
  if (std::optional<std::string> written = WrittenLink(*page.run, verdict, record, page.item.local_name)) {
    if (record == nullptr || *written != record->local_name) ++page.report.online;
    edit.replace = true;
    edit.length = verdict.link.size();
    edit.text = std::move(*written);
  }
  return edit;
}

// Judges a link the page follows from where it stands (from its listed
// `form` when there is one), takes it when followed, and says what its text
// becomes.
LinkEdit TakeLink(PageScan& page, const LinkQuery& query, LinkForm* form) {
  RunContext& run = *page.run;
  const RobotsAsk robots = RunRobotsAsk(run);
  LinkVerdict verdict;
  if (form == nullptr || !TakeForm(page, *form, robots, &verdict)) {
    verdict = DecideLink(page.base, query, page.entry, run.map, &robots);
  }
  const UrlMapRecord* record = nullptr;
  if (verdict.follow) {
    record = TakeFollowed(page, verdict);
  } else if (verdict.reason == LinkReason::kMapFull) {
    ++page.report.refused;
    run.map.refused = true;  // the run tells the user once that the copy is incomplete
  }
  return EditOf(page, verdict, record);
}

// Decides one link of the page, takes it when followed, and says what its
// text becomes.
LinkEdit DecideTagLink(PageScan& page, const LinkQuery& query) {
  if (page.list_forms != nullptr) {
    if (page.hold) {
      page.partial = true;  // written by the rewrite, not listed
      // A BASE written so still sets the base the links after it resolve
      // against, which the listing does not follow: its forms end here.
      if (query.sets_base) page.stop_listing = true;
    } else {
      NoteForm(page, query);
    }
    return LinkEdit{};
  }
  RunContext& run = *page.run;
  if (page.predicted != nullptr) {
    // A link only written (the page's last level) pushes nothing; a BASE
    // so written still sets the base.
    if (page.not_modified && (!page.hold || query.sets_base) && !query.cut && !query.unfinished &&
        NamesFreshRecord(page.foresight, query.value, true)) {
      page.foresight.done = true;
      return LinkEdit{};
    }
    if (!page.hold) {
      NotePredicted(run, page.predict_max,
                    DecideLink(page.base, query, page.entry, run.map, page.predict_robots, &page.foresight.names),
                    *page.predicted, page.foresight);
    } else if (query.sets_base) {
      (void)DecideLink(page.base, query, page.entry, run.map, nullptr);  // sets the base, as the rewrite does
    }
    return LinkEdit{};
  }
  if (!page.hold) return TakeLink(page, query, FormOf(page, query));
  // Not followed from here: its local name only when the file is there or
  // on its way.
  const LinkVerdict verdict = DecideLink(page.base, query, page.entry, run.map, nullptr);
  const UrlMapRecord* record = RecordInCopy(run, verdict);
  if (record != nullptr) NoteLink(run.links, run.report, page.item.local_name, record->local_name);
  return EditOf(page, verdict, record);
}

// A link's new text as it is written into an attribute value within
// `quote` (0: none), as a srcset candidate when `srcset`.
std::string EscapedLink(std::string_view text, char quote, bool srcset) {
  return srcset ? HtmlEscapeValue(SrcsetSafeLink(text), quote) : HtmlEscapeValue(text, quote);
}

// The links of one rule attribute's value, as edits of the attribute text.
void ScanValue(PageScan& page, const FoundValue& found, ValueKind kind, LinkQuery query,
               std::vector<TagEdit>& edits) {
  // Character references are decoded before the value is read as links,
  // as a browser reads it; the written names are escaped for the value.
  const DecodedValue decoded = DecodeCharRefs(found.value);
  const auto edit_range = [&](std::size_t begin, const LinkEdit& edit, std::string text) {
    edits.push_back(TagEdit{found.begin + RawOffset(decoded, begin),
                            found.begin + RawOffset(decoded, begin + edit.length), std::move(text)});
  };
  // A listing notes in the form it just added (if it did) which bytes of the
  // page the link's replacement covers: `length(link)` of the decoded value
  // from `begin`, for the link the form's verdict replaces.
  const auto note_place = [&](std::size_t listed, std::size_t begin, bool srcset, const auto& length) {
    if (page.list_forms == nullptr || page.list_forms->links.size() == listed) return;
    LinkForm& form = page.list_forms->links.back();
    const std::size_t at = page.attributes_at + found.begin;
    form.raw_begin = at + RawOffset(decoded, begin);
    form.raw_end = at + RawOffset(decoded, begin + length(form.verdict.link.size()));
    form.quote = found.quote;
    form.srcset = srcset;
  };
  const std::size_t listed = page.list_forms != nullptr ? page.list_forms->links.size() : 0;
  switch (kind) {
    case ValueKind::kLink: {
      const std::string_view whole = decoded.Text();
      std::size_t lead = 0;
      const std::string_view link = page.options.OfflineLinks ? LinkWithoutSpace(whole, &lead) : whole;
      // The white space around a replaced link goes with it (after a
      // fragment it stays, harmless).
      const auto length = [&](std::size_t replaced) {
        return replaced + lead + (replaced == link.size() ? whole.size() - lead - link.size() : 0);
      };
      query.value = link;
      LinkEdit edit = DecideTagLink(page, query);
      note_place(listed, 0, false, length);
      if (edit.replace) {
        edit.length = length(edit.length);
        edit_range(0, edit, EscapedLink(edit.text, found.quote, false));
      }
      return;
    }
    case ValueKind::kSrcset:
      // A srcset read in part would lose candidates' tails: left alone.
      if (query.cut || query.unfinished) return;
      ForEachSrcsetLink(decoded.Text(), [&](std::size_t begin, std::size_t end) {
        LinkQuery candidate = query;
        candidate.value = decoded.Text().substr(begin, end - begin);
        const std::size_t before = page.list_forms != nullptr ? page.list_forms->links.size() : 0;
        const LinkEdit edit = DecideTagLink(page, candidate);
        note_place(before, begin, true, [](std::size_t replaced) { return replaced; });
        if (edit.replace) edit_range(begin, edit, EscapedLink(edit.text, found.quote, true));
      });
      return;
    case ValueKind::kStyle: {
      // Its CSS is the rewrite's to read: no form stands for it.
      if (page.list_forms != nullptr) page.partial = true;
      if (query.cut || query.unfinished) return;
      // The declarations are CSS: their url()s are the page's requisites.
      const CssLinkFn on_link = PageCssLinks(page);
      CssScanner scanner;
      std::string css;
      CssScanFeed(scanner, decoded.Text(), on_link, css);
      CssScanFinish(scanner, on_link, css);
      if (scanner.replaced == 0) return;
      // The CSS escapes of the written links keep quotes and markup out; a
      // value that held references is written back escaped as a whole.
      edits.push_back(TagEdit{found.begin, found.begin + found.value.size(),
                              decoded.raw_at.empty() ? std::move(css) : HtmlEscapeValue(css, found.quote)});
      return;
    }
    case ValueKind::kRefresh: {
      if (query.cut || query.unfinished) return;
      std::size_t begin = 0, end = 0;
      if (!FindRefreshLink(decoded.Text(), begin, end)) return;
      query.value = decoded.Text().substr(begin, end - begin);
      const LinkEdit edit = DecideTagLink(page, query);
      note_place(listed, begin, false, [](std::size_t replaced) { return replaced; });
      if (edit.replace) edit_range(begin, edit, EscapedLink(edit.text, found.quote, false));
      return;
    }
  }
}

// Handles the text of one tag, or of one piece of an over-long tag when
// `piece` is set (the tag goes on after it), appending it to `out` rewritten
// or unchanged. True when the tag opens a STYLE element whose text the scan
// reads as CSS.
bool ScanTag(PageScan& page, std::string_view tag, bool piece, std::string& out) {
  ++page.report.tags;
  std::size_t position = 0;
  std::string_view tag_name;
  ScanTagToken(tag, kTagNameCapacity, position, kTagSets, tag_name);
  const bool requisites = page.options.Requisites;
  const bool opens_style = requisites && tag_name.size() == 5 && EqualsNoCase(tag_name, "STYLE");
  page.attributes_at = page.tag_at + position;
  // A listing leaves the pieces of an over-long tag and a STYLE element's
  // CSS to the rewrite.
  if (page.list_forms != nullptr && (piece || opens_style)) page.partial = true;
  const TagRule* rule = FindRule(tag_name, requisites);
  // The attributes are looked up in the text after the tag name.
  const std::string_view attributes = tag.substr(position);
  // Any tag's style attribute holds CSS when requisites are fetched.
  const bool style = requisites && MayHoldStyle(attributes);
  if (rule == nullptr && !style) {
    out.append(tag);
    return opens_style;
  }
  static constexpr TagRule kNoRule{"", {}, true};
  if (rule == nullptr) rule = &kNoRule;
  // Slots: each rule attribute and its fallback, then META's http-equiv and
  // the style attribute.
  constexpr std::size_t kEquivSlot = 2 * kRuleAttributes;
  constexpr std::size_t kStyleSlot = kEquivSlot + 1;
  std::array<std::string_view, kStyleSlot + 1> names{};
  for (std::size_t k = 0; k < kRuleAttributes; ++k) {
    names[2 * k] = rule->attributes[k].name;
    names[2 * k + 1] = rule->attributes[k].fallback;
  }
  const bool refresh = rule->attributes[0].kind == ValueKind::kRefresh;
  if (refresh) names[kEquivSlot] = "HTTP-EQUIV";
  if (style) names[kStyleSlot] = "STYLE";
  std::array<FoundValue, kStyleSlot + 1> values{};
  // With requisites a value is read whole up to the tag piece, so that a
  // long one (a srcset) neither is cut nor spills into the names after it.
  CollectAttributes(attributes, names, requisites ? kTagPieceCapacity : kLinkCapacity, values);
  if (refresh && !(values[kEquivSlot].found && EqualsNoCase(TrimBlanks(values[kEquivSlot].value), "refresh"))) {
    values[0].found = false;
  }

  const ProjectOptions& options = page.options;
  const Entry* entry = page.entry;
  // A page at its entry's last level is scanned for its requisites alone:
  // other links stay as they are, asked nothing, and a BASE still sets the
  // base. With offline links they are written all the same, to the local
  // file where the copy holds one and to their address otherwise.
  const bool offline = options.OfflineLinks;
  const bool last_level =
      (requisites || offline) && entry != nullptr && page.item.level >= entry->MaxLevels;
  const bool navigation = rule->tag == "LINK" && IsNavigationLink(attributes);
  const bool page_rule = !rule->requisite || navigation;

  // The values in the order they stand in the tag, each rewritten apart.
  struct Job {
    const FoundValue* found;
    ValueKind kind;
  };
  std::array<Job, kRuleAttributes + 1> jobs{};
  std::size_t job_count = 0;
  for (std::size_t k = 0; k < kRuleAttributes; ++k) {
    const FoundValue* found = values[2 * k].found ? &values[2 * k] : &values[2 * k + 1];
    if (found->found) jobs[job_count++] = Job{found, rule->attributes[k].kind};
  }
  if (values[kStyleSlot].found) jobs[job_count++] = Job{&values[kStyleSlot], ValueKind::kStyle};
  for (std::size_t j = 1; j < job_count; ++j) {  // a handful: insertion sort
    for (std::size_t k = j; k > 0 && jobs[k].found->begin < jobs[k - 1].found->begin; --k) {
      std::swap(jobs[k], jobs[k - 1]);
    }
  }

  std::vector<TagEdit>& edits = page.edits;
  edits.clear();
  for (std::size_t j = 0; j < job_count; ++j) {
    const FoundValue& found = *jobs[j].found;
    LinkQuery query;
    query.value = found.value;
    query.cut = found.cut;
    // A value that reaches the end of a piece may go on in the next one.
    query.unfinished = piece && found.begin + found.value.size() == attributes.size();
    query.sets_base = rule == &kTagRules[0];
    query.not_modified = page.not_modified;
    query.requisites = requisites;
    query.https = options.Https;
    query.colon_paths = options.OfflineLinks;
    query.requisite = !page_rule;
    // Without requisites fetched, the classic requisites of a last-level
    // page are not fetched either.
    if (offline && last_level && (page_rule || !requisites) && jobs[j].kind != ValueKind::kStyle) {
      page.hold = true;
      ScanValue(page, found, jobs[j].kind, query, edits);
      page.hold = false;
      continue;
    }
    if (last_level && page_rule && jobs[j].kind != ValueKind::kStyle) {
      if (query.sets_base) {
        if (page.list_forms != nullptr) page.partial = true;
        const DecodedValue decoded = DecodeCharRefs(found.value);
        query.value = decoded.Text();
        LinkVerdict verdict;
        UrlParts parts;
        (void)DecideLinkForm(page.base, query, entry, page.run != nullptr ? &page.run->map : nullptr, &verdict,
                             &parts, page.names);
        if (page.list_forms != nullptr && page.not_modified) page.stop_listing = true;
      }
      continue;
    }
    ScanValue(page, found, jobs[j].kind, query, edits);
  }
  if (edits.empty()) {
    out.append(tag);
    return opens_style;
  }
  // Only the links inside their own attribute values change.
  std::size_t copied = 0;
  for (const TagEdit& edit : edits) {
    out.append(tag.substr(copied, position + edit.begin - copied));
    out.append(edit.text);
    copied = position + edit.end;
  }
  out.append(tag.substr(copied));
  return opens_style;
}

// The page's output: bytes gather in `pending` and go out in large writes.
// The first failed write marks the writer failed; later writes are dropped.
struct PageWriter {
  ChangedReplacement* out = nullptr;
  std::string pending;
  bool failed = false;
};

bool Flush(PageWriter& writer) {
  if (writer.out == nullptr) {  // a prediction writes nothing
    writer.pending.clear();
    return true;
  }
  if (!writer.failed && !writer.pending.empty()) {
    writer.failed = !ChangedWrite(*writer.out, writer.pending.data(), writer.pending.size());
  }
  writer.pending.clear();
  return !writer.failed;
}

// "</style" and the byte after it: the end of a STYLE element's text.
constexpr std::string_view kStyleEnd = "</style";

// Whether the bytes at `open` ("<", `size` of them up to the end of what is
// read) end a STYLE element's text: "</style" followed by white space, "/"
// or ">", or by the end of the page.
bool EndsStyleText(const char* open, std::size_t size, bool at_end) {
  if (size < kStyleEnd.size() || !EqualsNoCase(std::string_view(open, kStyleEnd.size()), kStyleEnd)) return false;
  if (size == kStyleEnd.size()) return at_end;
  const char next = open[kStyleEnd.size()];
  return next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '\f' || next == '/' ||
         next == '>';
}

// Copies the page from `in` to the writer, handling every tag. False on a
// read or write error.
bool ScanPage(PageScan& page, ScanSource& in, PageWriter& writer) {
  // Bytes in memory come in one read: the buffer need not be larger (room
  // left for what a read carries over).
  // Not zeroed: every byte read is written first. The tag buffer holds only
  // a tag that goes on past the end of a read, and grows when one does.
  const std::size_t input_size = in.file != nullptr || in.bytes.size() + kStyleEnd.size() >= kPageIoBufferSize
                                     ? kPageIoBufferSize
                                     : in.bytes.size() + kStyleEnd.size() + 1;
  const std::unique_ptr<char[]> input(new char[input_size]);
  std::string tag;
  bool inside = false;
  // A STYLE element's text goes through the CSS scanner as it streams by,
  // up to its end tag; a "<" too near the end of a read to tell waits in
  // `carry` for the next one.
  bool style_text = false;
  bool first_piece = true;
  bool tag_opens_style = false;
  CssScanner css;
  const CssLinkFn css_links = PageCssLinks(page);
  std::string carry;
  std::size_t read_total = 0;  // bytes read from the source so far

  for (;;) {
    const std::size_t held = carry.size();
    std::memcpy(input.get(), carry.data(), held);
    carry.clear();
    const long got = ReadSource(in, input.get() + held, input_size - held);
    if (got < 0) return false;
    if (got == 0 && held == 0) break;
    const bool at_end = got == 0;
    const std::size_t input_at = read_total - held;  // where the input's first byte stands in the page
    read_total += static_cast<std::size_t>(got);
    const char* p = input.get();
    const char* const end = p + held + static_cast<std::size_t>(got);
    while (p < end) {
      const std::size_t left = static_cast<std::size_t>(end - p);
      if (style_text) {
        const char* open = static_cast<const char*>(std::memchr(p, '<', left));
        const char* const stop = open != nullptr ? open : end;
        CssScanFeed(css, std::string_view(p, static_cast<std::size_t>(stop - p)), css_links, writer.pending);
        p = stop;
        if (open != nullptr) {
          const auto size = static_cast<std::size_t>(end - open);
          if (size <= kStyleEnd.size() && !at_end) {
            carry.assign(open, size);
            p = end;
          } else if (EndsStyleText(open, size, at_end)) {
            CssScanFinish(css, css_links, writer.pending);
            css = CssScanner{};
            style_text = false;  // the "<" opens the end tag below
          } else {
            CssScanFeed(css, std::string_view(open, 1), css_links, writer.pending);
            ++p;
          }
        }
      } else if (!inside) {
        const char* open = static_cast<const char*>(std::memchr(p, '<', left));
        if (open == nullptr) {
          writer.pending.append(p, left);
          p = end;
        } else {
          writer.pending.append(p, static_cast<std::size_t>(open - p));
          writer.pending.push_back('<');
          inside = true;
          first_piece = true;
          tag.clear();
          p = open + 1;
          page.tag_at = input_at + static_cast<std::size_t>(p - input.get());
        }
      } else {
        // A tag is handled in pieces of kTagPieceCapacity: a piece that fills
        // up is handled as if it were a whole tag and the scan stays inside.
        const std::size_t room = kTagPieceCapacity - tag.size();
        const std::size_t take = left < room ? left : room;
        const char* close = static_cast<const char*>(std::memchr(p, '>', take));
        if (close != nullptr) {
          const std::string_view rest(p, static_cast<std::size_t>(close - p));
          bool opens_style = false;
          if (tag.empty()) {  // the whole tag lies in the input buffer
            opens_style = ScanTag(page, rest, false, writer.pending);
          } else {
            tag.append(rest);
            opens_style = ScanTag(page, tag, false, writer.pending);
          }
          if (first_piece) tag_opens_style = opens_style;
          writer.pending.push_back('>');
          inside = false;
          style_text = tag_opens_style;
          p = close + 1;
        } else {
          tag.append(p, take);
          p += take;
          if (tag.size() == kTagPieceCapacity) {
            const bool opens_style = ScanTag(page, tag, true, writer.pending);
            if (first_piece) tag_opens_style = opens_style;
            first_piece = false;
            tag.clear();
            page.tag_at += kTagPieceCapacity;
          }
        }
      }
      if (writer.pending.size() >= kPageIoBufferSize && !Flush(writer)) return false;
      // A prediction is done once it holds all it may: the rest of the page
      // could add nothing to it.
      if (page.predicted != nullptr && (page.foresight.done || page.predicted->size() >= page.predict_max)) {
        return true;
      }
    }
    if (at_end) break;
  }
  // A page that ends inside a tag keeps that text as it was, without ">";
  // one that ends inside a STYLE element ends its CSS.
  if (inside) writer.pending.append(tag);
  if (style_text) CssScanFinish(css, css_links, writer.pending);
  return Flush(writer);
}

enum class WholeRead { kRead, kGrown, kFailed };

// Reads the file `info` describes (just opened, not read yet) whole into
// *bytes, in one call of a byte more than it holds: a shorter read ends it.
// kGrown (bytes emptied) when it holds more now.
WholeRead ReadWhole(File& file, const FileInfo& info, std::string* bytes) {
  bytes->resize(static_cast<std::size_t>(info.size) + 1);
  const long got = ReadSome(file, bytes->data(), bytes->size());
  if (got < 0) {
    bytes->clear();
    return WholeRead::kFailed;
  }
  if (static_cast<std::size_t>(got) == bytes->size()) {
    *bytes = std::string();
    return WholeRead::kGrown;
  }
  bytes->resize(static_cast<std::size_t>(got));
  return WholeRead::kRead;
}

// Puts a page read from a separate source under its local name as it came.
void PutBack(const std::string& source_path, const std::string& page_path) {
  if (source_path != page_path) RenameFile(source_path, page_path);
}

}  // namespace

bool TagLinkRole(std::string_view tag, bool requisites, bool* requisite) {
  std::size_t position = 0;
  std::string_view tag_name;
  ScanTagToken(tag, kTagNameCapacity, position, kTagSets, tag_name);
  const TagRule* rule = FindRule(tag_name, requisites);
  if (rule == nullptr) return false;
  *requisite = rule->requisite && !(rule->tag == "LINK" && IsNavigationLink(tag.substr(position)));
  return true;
}

bool NextTagToken(std::string& token, std::size_t max, std::string_view text, std::size_t& position,
                  std::string_view specials, std::string_view separators, std::size_t* begin) {
  std::string_view found;
  const bool read = ScanTagToken(text, max, position, MakeTokenSets(specials, separators), found);
  token.assign(found);
  if (read && begin != nullptr) *begin = static_cast<std::size_t>(found.data() - text.data());
  return read;
}

bool FindAttribute(AttributeValue& out, std::size_t max, std::string_view name, std::string_view text) {
  out.value.clear();
  out.begin = out.end = 0;
  out.cut = false;
  std::size_t position = 0;
  std::string_view attribute, equals, value;
  while (ScanTagToken(text, kTagNameCapacity, position, kTagSets, attribute)) {
    const std::size_t after_name = position;
    if (!ScanTagToken(text, 2, position, kTagSets, equals)) break;
    if (equals != "=") {
      // A valueless attribute (NORESIZE, ISMAP): what follows is the next
      // attribute's name, read again in full.
      position = after_name;
      continue;
    }
    bool cut = false;
    if (!ScanTagToken(text, max, position, kTagSets, value, &cut)) break;
    if (EqualsNoCase(attribute, name)) {
      out.value.assign(value);
      out.cut = cut;
      out.begin = static_cast<std::size_t>(value.data() - text.data());
      out.end = out.begin + value.size();
      return true;
    }
  }
  return false;
}

void HandleTag(RunContext& run, std::string_view tag, const CrawlItem& item, std::string& base_href,
               bool not_modified, std::string& out, RewriteReport* report) {
  RewriteReport own;
  PageScan page = ScanOf(run, item, not_modified, report != nullptr ? *report : own);
  page.base.href = base_href;
  (void)ScanTag(page, tag, false, out);
  base_href = page.base.href;
}

namespace {

// Output room for a page of `size` bytes held in memory: its size and an
// eighth more for longer links, at most what a page read from a file takes.
void ReserveFor(PageWriter& writer, std::size_t size) {
  writer.pending.reserve(std::min(size + size / 8, 2 * kPageIoBufferSize));
}

bool Predict(RunContext& run, ScanSource& in, const CrawlItem& item, bool not_modified, const RobotsAsk& robots,
             std::size_t max, std::vector<PredictedLink>* out) {
  RewriteReport report;
  PageWriter writer;
  PageScan page = ScanOf(run, item, not_modified, report);
  page.predicted = out;
  page.predict_robots = &robots;
  page.predict_max = max;
  return ScanPage(page, in, writer);
}

}  // namespace

bool PredictPageLinks(RunContext& run, const std::string& source_path, const CrawlItem& item, bool not_modified,
                      const RobotsAsk& robots, std::size_t max, std::vector<PredictedLink>* out, StoredPage* read,
                      std::size_t read_max) {
  out->clear();
  if (read != nullptr) read->path.clear();
  FileInfo info;
  File file = OpenForRead(source_path, nullptr, &info);
  if (!file.IsOpen()) return false;
  if (read != nullptr && info.size >= 0 && static_cast<uint64_t>(info.size) <= read_max) {
    switch (ReadWhole(file, info, &read->bytes)) {
      case WholeRead::kRead: {
        read->path = source_path;
        read->info = info;
        ScanSource in = MemorySource(read->bytes);
        return Predict(run, in, item, not_modified, robots, max, out);
      }
      case WholeRead::kFailed:
        return false;
      case WholeRead::kGrown:
        // Read as any other source, from its start.
        file = OpenForRead(source_path);
        if (!file.IsOpen()) return false;
        break;
    }
  }
  ScanSource in = FileSource(file);
  return Predict(run, in, item, not_modified, robots, max, out);
}

bool PredictStoredPageLinks(RunContext& run, const StoredPage& page, const CrawlItem& item, const RobotsAsk& robots,
                            std::size_t max, std::vector<PredictedLink>* out) {
  out->clear();
  ScanSource in = MemorySource(page.bytes);
  return Predict(run, in, item, true, robots, max, out);
}

bool ReadStoredPage(const std::string& path, std::size_t max, StoredPage* page) {
  FileInfo info;
  File file = OpenForRead(path, nullptr, &info);
  if (!file.IsOpen() || info.size < 0 || static_cast<uint64_t>(info.size) > max ||
      ReadWhole(file, info, &page->bytes) != WholeRead::kRead) {
    *page = StoredPage();
    return false;
  }
  page->path = path;
  page->info = info;
  return true;
}

bool PredictHeldPageLinks(RunContext& run, std::string_view bytes, const CrawlItem& item, const RobotsAsk& robots,
                          std::size_t max, std::vector<PredictedLink>* out) {
  out->clear();
  ScanSource in = MemorySource(bytes);
  return Predict(run, in, item, false, robots, max, out);
}

void FindLinkForms(const ProjectOptions& options, const Entry* entry, std::string_view bytes, const CrawlItem& item,
                   std::size_t max, LinkForms* out, bool not_modified, const MapNameIndex* names) {
  *out = LinkForms();
  RewriteReport report;
  PageWriter writer;
  PageScan page{nullptr, options, entry, item, not_modified, NewLinkBase(item.address), report};
  page.list_forms = out;
  page.names = names;
  page.predict_max = max;
  ScanSource in = MemorySource(bytes);
  (void)ScanPage(page, in, writer);  // memory is never short of a read
  out->whole = !page.partial;
  out->size = bytes.size();
  out->digest = std::hash<std::string_view>{}(bytes);
  out->tags = report.tags;
}

bool PredictFromForms(RunContext& run, const LinkForms& forms, const RobotsAsk& robots, std::size_t max,
                      std::vector<PredictedLink>* out) {
  out->clear();
  for (const LinkForm& form : forms.links) {
    if (!NameStands(run.map, form)) return false;
  }
  Foresight seen;
  const std::size_t end = std::min(forms.links.size(), forms.before_css);
  for (std::size_t i = 0; i < end && out->size() < max && !seen.done; ++i) {
    const LinkForm& form = forms.links[i];
    if (form.named != kNoNameLookUp && NamesFreshRecord(seen, form.verdict.link, false)) break;
    // An address met before took its record then.
    if (!form.passed || seen.addresses.contains(form.verdict.resolved)) continue;
    LinkVerdict verdict = form.verdict;
    DecideLinkInMap(verdict, form.path, form.page_name, run.map, &robots, &seen.names);
    NotePredicted(run, max, verdict, *out, seen);
  }
  return true;
}

namespace {

// Whether `forms` are whole and were listed from these very bytes, each
// link's place after the one before: the page's rewrite can be made from
// them alone (see ReplayForms).
bool ReplayableFor(const LinkForms* forms, std::string_view bytes) {
  if (forms == nullptr || !forms->whole || forms->size != bytes.size()) return false;
  std::size_t at = 0;
  for (const LinkForm& form : forms->links) {
    if (form.raw_begin < at || form.raw_end < form.raw_begin || form.raw_end > bytes.size()) return false;
    at = form.raw_end;
  }
  return forms->digest == std::hash<std::string_view>{}(bytes);
}

// The page's rewrite from its whole forms (see ReplayableFor): each link is
// judged and taken in turn as the scan takes it, its replacement goes where
// it stands, and every other byte is copied. False on a write error.
bool ReplayForms(PageScan& page, std::string_view bytes, LinkForms& forms, PageWriter& writer) {
  std::size_t copied = 0;
  for (LinkForm& form : forms.links) {
    LinkQuery query = form.query;
    query.value = form.value;
    const LinkEdit edit = TakeLink(page, query, &form);
    if (!edit.replace) continue;
    writer.pending.append(bytes.substr(copied, form.raw_begin - copied));
    writer.pending.append(EscapedLink(edit.text, form.quote, form.srcset));
    copied = form.raw_end;
    if (writer.pending.size() >= kPageIoBufferSize && !Flush(writer)) return false;
  }
  writer.pending.append(bytes.substr(copied));
  page.report.tags = forms.tags;
  return Flush(writer);
}

// The scan of a page in memory, from its whole forms when they are for it.
bool ScanHeldBytes(PageScan& page, std::string_view bytes, LinkForms* forms, PageWriter& writer) {
  if (ReplayableFor(forms, bytes)) return ReplayForms(page, bytes, *forms, writer);
  page.forms = forms;
  ScanSource in = MemorySource(bytes);
  return ScanPage(page, in, writer);
}

}  // namespace

bool RewriteHeldPage(RunContext& run, std::string_view bytes, const FileStamp& stamp, const CrawlItem& item,
                     RewriteReport* report, LinkForms* forms) {
  RewriteReport own;
  RewriteReport& result = report != nullptr ? *report : own;
  result = RewriteReport{};
  const std::string page_path = JoinPath(run.project.LocalDir, item.local_name);
  Scratch made = std::move(run.held_scratch);  // removed here unless taken
  // The run syncs its copy once, before it saves the map.
  ChangedReplacement out;
  if (BeginChanged(out, page_path, nullptr, false, &made)) {
    PageWriter writer;
    writer.out = &out;
    ReserveFor(writer, bytes.size());
    PageScan page = ScanOf(run, item, false, result);
    if (ScanHeldBytes(page, bytes, forms, writer)) {
      // The page gets the time its body arrived, as a fetched file does.
      StampToFile(stamp, out.out.file);
      if (CommitChanged(out) == ChangeEnd::kReplaced) {
        result.written = true;
        return true;
      }
    }
  }
  // The page goes in place as it came.
  result.storage = out.out.failure;
  AbandonReplace(out.out);
  HttpStoreBody(bytes, page_path, &stamp, nullptr);
  return true;
}

void RewriteStoredPage(RunContext& run, const StoredPage& stored, const CrawlItem& item, bool not_modified,
                       RewriteReport* report, LinkForms* forms) {
  RewriteReport own;
  RewriteReport& result = report != nullptr ? *report : own;
  result = RewriteReport{};
  ChangedReplacement out;
  BeginChangedFrom(out, stored.path, stored.bytes, false);  // the run syncs its copy once
  PageWriter writer;
  writer.out = &out;
  ReserveFor(writer, stored.bytes.size());
  PageScan page = ScanOf(run, item, not_modified, result);
  if (ScanHeldBytes(page, stored.bytes, forms, writer)) {
    // The page keeps its stored time and mode, as RewritePage keeps them.
    switch (CommitChanged(out, &stored.info)) {
      case ChangeEnd::kUnchanged:
        result.unchanged = true;
        return;
      case ChangeEnd::kReplaced:
        result.written = true;
        return;
      case ChangeEnd::kFailed:
        break;
    }
  }
  result.storage = out.out.failure;
  AbandonReplace(out.out);
}

bool RewritePage(RunContext& run, const std::string& source_path, const CrawlItem& item,
                 bool not_modified, RewriteReport* report) {
  RewriteReport own;
  RewriteReport& result = report != nullptr ? *report : own;
  result = RewriteReport{};

  // A link or anything but a regular file under the source's name is never read.
  FileInfo source;
  File in = OpenForRead(source_path, nullptr, &source);
  if (!in.IsOpen()) return false;
  ScanSource read = FileSource(in);

  const std::string page_path = JoinPath(run.project.LocalDir, item.local_name);
  if (source_path == page_path && source.size >= 0 && static_cast<uint64_t>(source.size) <= kPageIoBufferSize) {
    // The stored page itself, no longer than one read: read once, and
    // compared with those bytes.
    StoredPage stored;
    switch (ReadWhole(in, source, &stored.bytes)) {
      case WholeRead::kRead:
        in = File();
        stored.path = page_path;
        stored.info = source;
        RewriteStoredPage(run, stored, item, not_modified, &result);
        return true;
      case WholeRead::kFailed:
        return true;  // as a read error of the scan: nothing written
      case WholeRead::kGrown:
        in = OpenForRead(source_path, nullptr, &source);
        if (!in.IsOpen()) return false;
        read = FileSource(in);
        break;
    }
  }
  // The stored page itself is compared as it is rewritten, and written again
  // only from the first byte that changes. The run syncs its copy once,
  // before it saves the map.
  ChangedReplacement out;
  if (!BeginChanged(out, page_path, source_path == page_path ? &in : nullptr, false)) {
    result.storage = out.out.failure;
    in = File();
    PutBack(source_path, page_path);
    return true;
  }

  PageWriter writer;
  writer.out = &out;
  writer.pending.reserve(2 * kPageIoBufferSize);
  PageScan page = ScanOf(run, item, not_modified, result);
  const bool ok = ScanPage(page, read, writer);
  if (ok) {
    // The page keeps its stored time, so its age keeps growing across runs,
    // and its mode.
    switch (CommitChanged(out, &source)) {
      case ChangeEnd::kUnchanged:
        result.unchanged = true;
        return true;
      case ChangeEnd::kReplaced:
        result.written = true;
        return true;
      case ChangeEnd::kFailed:
        break;
    }
  }
  in = File();
  result.storage = out.out.failure;
  AbandonReplace(out.out);
  PutBack(source_path, page_path);
  return true;
}

}  // namespace orv
