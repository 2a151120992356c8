#include "crawl/rewrite.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "base/paths.h"
#include "base/texts.h"
#include "crawl/link_decision.h"
#include "crawl/run_context.h"

namespace orv {
namespace {

// The one link attribute of each tag that can carry a link. Tried in order;
// a tag name matches at most one rule. A requisite is what the page needs to
// be shown (an image, a script, a background): it is followed from a page at
// its entry's last level too, when the project fetches requisites.
struct TagRule {
  std::string_view tag;
  std::string_view attribute;
  std::string_view fallback;  // looked up only when `attribute` is absent
  bool requisite;
};

constexpr TagRule kTagRules[] = {
    {"BASE", "HREF", {}, false},
    {"A", "HREF", {}, false},
    {"FRAME", "SRC", {}, false},
    {"IFRAME", "SRC", {}, false},
    {"AREA", "HREF", {}, false},
    {"BODY", "BACKGROUND", {}, true},
    {"IMG", "SRC", "DYNSRC", true},
    {"TD", "BACKGROUND", {}, true},
    {"TH", "BACKGROUND", {}, true},
    {"TR", "BACKGROUND", {}, true},
    {"TABLE", "BACKGROUND", {}, true},
    {"INPUT", "SRC", {}, true},
    // An applet's ARCHIVE, CODE and CODEBASE are read one after the other
    // into the same link, each emptying it when absent: only CODEBASE decides.
    {"APPLET", "CODEBASE", {}, true},
    {"SCRIPT", "URL", {}, true},
    {"EMBED", "SRC", {}, true},
    {"BGSOUND", "SRC", {}, true},
};

// Looked up before the table above when the project fetches requisites.
constexpr TagRule kRequisiteTagRules[] = {
    {"LINK", "HREF", {}, true},  // a navigation rel makes it a page link (see IsNavigationLink)
    {"SCRIPT", "SRC", "URL", true},
};

constexpr std::size_t LongestTagName() {
  std::size_t longest = 0;
  for (const TagRule& rule : kTagRules) longest = rule.tag.size() > longest ? rule.tag.size() : longest;
  for (const TagRule& rule : kRequisiteTagRules) longest = rule.tag.size() > longest ? rule.tag.size() : longest;
  return longest;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

const TagRule* FindIn(std::span<const TagRule> rules, std::string_view tag_name, char first) {
  for (const TagRule& rule : rules) {
    if (rule.tag.size() == tag_name.size() && rule.tag[0] == first && EqualsNoCase(tag_name, rule.tag)) {
      return &rule;
    }
  }
  return nullptr;
}

const TagRule* FindRule(std::string_view tag_name, bool requisites) {
  // Most tags of a page carry no link: length and first letter rule them out.
  if (tag_name.empty() || tag_name.size() > LongestTagName()) return nullptr;
  const char first = Upper(tag_name[0]);
  if (requisites) {
    if (const TagRule* rule = FindIn(kRequisiteTagRules, tag_name, first)) return rule;
  }
  return FindIn(kTagRules, tag_name, first);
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
  if (!StackPush(run.stack, std::move(next))) {
    record.visited = false;
    return false;
  }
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
    // Either kind of quote closes the value, whichever opened it.
    start = ++p;
    while (p < size && !IsQuote(text[p]) && p - start < max) ++p;
    token = text.substr(start, p - start);
    if (cut != nullptr) *cut = p < size && !IsQuote(text[p]);
    if (p < size) ++p;  // the closing quote, or the first character beyond the limit
  } else {
    while (p < size && p - start < max && !sets.stops.Has(text[p])) ++p;
    token = text.substr(start, p - start);
    if (cut != nullptr) *cut = p < size && !sets.stops.Has(text[p]);
  }
  position = p;
  return true;
}

// What the scanner keeps while it copies one page.
struct PageScan {
  RunContext& run;
  const CrawlItem& item;
  bool not_modified;
  LinkBase base;
  RewriteReport& report;
};

// Handles the text of one tag, or of one piece of an over-long tag when
// `piece` is set (the tag goes on after it), appending it to `out` rewritten
// or unchanged.
void ScanTag(PageScan& page, std::string_view tag, bool piece, std::string& out) {
  ++page.report.tags;
  std::size_t position = 0;
  std::string_view tag_name;
  ScanTagToken(tag, kTagNameCapacity, position, kTagSets, tag_name);
  const bool requisites = page.run.project.Options.Requisites;
  const TagRule* rule = FindRule(tag_name, requisites);
  if (rule == nullptr) {
    out.append(tag);
    return;
  }
  // The attributes are looked up in the text after the tag name.
  const std::string_view attributes = tag.substr(position);
  AttributeValue link;
  bool found = FindAttribute(link, kLinkCapacity, rule->attribute, attributes);
  if (!found && !rule->fallback.empty()) {
    found = FindAttribute(link, kLinkCapacity, rule->fallback, attributes);
  }
  if (!found) {
    out.append(tag);
    return;
  }
  LinkQuery query;
  query.value = link.value;
  query.cut = link.cut;
  // A value that reaches the end of a piece may go on in the next one.
  query.unfinished = piece && link.end == attributes.size();
  query.sets_base = rule == &kTagRules[0];
  query.not_modified = page.not_modified;
  query.requisites = requisites;
  RunContext& run = page.run;
  const Entry* entry = ListGet(run.project.Entries, page.item.entry_index);
  // A page at its entry's last level is scanned for its requisites alone:
  // other links stay as they are, asked nothing, and a BASE still sets the base.
  const bool last_level = requisites && entry != nullptr && page.item.level >= entry->MaxLevels;
  if (last_level && (!rule->requisite || (rule->tag == "LINK" && IsNavigationLink(attributes)))) {
    if (query.sets_base) (void)DecideLink(page.base, query, entry, run.map, nullptr);
    out.append(tag);
    return;
  }
  const RobotsAsk robots = RunRobotsAsk(run);
  query.https = run.project.Options.Https;
  const LinkVerdict verdict = DecideLink(page.base, query, entry, run.map, &robots);
  if (!verdict.follow) {
    if (verdict.reason == LinkReason::kMapFull) {
      ++page.report.refused;
      run.map.refused = true;  // the run tells the user once that the copy is incomplete
    }
    out.append(tag);
    return;
  }
  UrlMapRecord* record = MapRecord(run.map, verdict.record);
  if (record == nullptr) {
    record = MapRecord(run.map, AddMapRecord(run.map, verdict.resolved, verdict.local_name));
    if (record == nullptr) {  // map full: the link stays as it was
      ++page.report.refused;
      out.append(tag);
      return;
    }
  }
  if (verdict.push && !PushResource(run, *record, page.item, verdict.is_page)) {
    ++page.report.refused;
    out.append(tag);
    return;
  }
  ++page.report.followed;
  if (verdict.push) ++page.report.pushed;
  if (verdict.mapped_back) {  // the tag already holds the local name
    out.append(tag);
    return;
  }
  // Only the link inside its own attribute value changes.
  const std::size_t link_begin = position + link.begin;
  out.append(tag.substr(0, link_begin));
  out.append(record->local_name);
  out.append(tag.substr(link_begin + verdict.link.size()));
}

// The page's output: bytes gather in `pending` and go out in large writes.
// The first failed write marks the writer failed; later writes are dropped.
struct PageWriter {
  FileReplacement* out = nullptr;
  std::string pending;
  bool failed = false;
};

bool Flush(PageWriter& writer) {
  if (!writer.failed && !writer.pending.empty()) {
    writer.failed = !ReplaceWrite(*writer.out, writer.pending.data(), writer.pending.size());
  }
  writer.pending.clear();
  return !writer.failed;
}

// Copies the page from `in` to the writer, handling every tag. False on a
// read or write error.
bool ScanPage(PageScan& page, File& in, PageWriter& writer) {
  std::vector<char> input(kPageIoBufferSize);
  std::string tag;
  tag.reserve(kTagPieceCapacity);
  bool inside = false;

  for (;;) {
    const long got = ReadSome(in, input.data(), input.size());
    if (got < 0) return false;
    if (got == 0) break;
    const char* p = input.data();
    const char* const end = p + got;
    while (p < end) {
      const std::size_t left = static_cast<std::size_t>(end - p);
      if (!inside) {
        const char* open = static_cast<const char*>(std::memchr(p, '<', left));
        if (open == nullptr) {
          writer.pending.append(p, left);
          p = end;
        } else {
          writer.pending.append(p, static_cast<std::size_t>(open - p));
          writer.pending.push_back('<');
          inside = true;
          tag.clear();
          p = open + 1;
        }
      } else {
        // A tag is handled in pieces of kTagPieceCapacity: a piece that fills
        // up is handled as if it were a whole tag and the scan stays inside.
        const std::size_t room = kTagPieceCapacity - tag.size();
        const std::size_t take = left < room ? left : room;
        const char* close = static_cast<const char*>(std::memchr(p, '>', take));
        if (close != nullptr) {
          const std::string_view rest(p, static_cast<std::size_t>(close - p));
          if (tag.empty()) {  // the whole tag lies in the input buffer
            ScanTag(page, rest, false, writer.pending);
          } else {
            tag.append(rest);
            ScanTag(page, tag, false, writer.pending);
          }
          writer.pending.push_back('>');
          inside = false;
          p = close + 1;
        } else {
          tag.append(p, take);
          p += take;
          if (tag.size() == kTagPieceCapacity) {
            ScanTag(page, tag, true, writer.pending);
            tag.clear();
          }
        }
      }
      if (writer.pending.size() >= kPageIoBufferSize && !Flush(writer)) return false;
    }
  }
  // A page that ends inside a tag keeps that text as it was, without ">".
  if (inside) writer.pending.append(tag);
  return Flush(writer);
}

// Puts the page read from temp back under its local name.
void PutBack(const std::string& temp_path, const std::string& page_path) {
  if (temp_path != page_path) RenameFile(temp_path, page_path);
}

}  // namespace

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
  PageScan page{run, item, not_modified, NewLinkBase(item.address), report != nullptr ? *report : own};
  page.base.href = base_href;
  ScanTag(page, tag, false, out);
  base_href = page.base.href;
}

bool RewritePage(RunContext& run, const std::string& temp_path, const CrawlItem& item,
                 bool not_modified, RewriteReport* report) {
  RewriteReport own;
  RewriteReport& result = report != nullptr ? *report : own;
  result = RewriteReport{};

  // A link or anything but a regular file under temp's name is never read.
  FileInfo source;
  File in = OpenForRead(temp_path, nullptr, &source);
  if (!in.IsOpen()) return false;

  const std::string page_path = JoinPath(run.project.LocalDir, item.local_name);
  FileReplacement out;
  if (!BeginReplace(out, page_path)) {
    result.storage = out.failure;
    in = File();
    PutBack(temp_path, page_path);
    return true;
  }

  PageWriter writer;
  writer.out = &out;
  writer.pending.reserve(2 * kPageIoBufferSize);
  PageScan page{run, item, not_modified, NewLinkBase(item.address), result};
  bool ok = ScanPage(page, in, writer);
  if (ok) {
    // The page keeps its stored time, so its age keeps growing across runs,
    // and its mode. A file system that refuses either still gets the page.
    (void)SetFileMode(out.file, source.mode);
    (void)SetFileTimes(out.file, source.modified_seconds, source.modified_nanoseconds, &source.accessed_seconds,
                       &source.accessed_nanoseconds);
  }
  in = File();
  if (ok && CommitReplace(out)) {
    result.written = true;
    return true;
  }
  result.storage = out.failure;
  AbandonReplace(out);
  PutBack(temp_path, page_path);
  return true;
}

}  // namespace orv
