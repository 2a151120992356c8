#include "crawl/fixup.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/paths.h"
#include "base/texts.h"
#include "crawl/copy_links.h"
#include "crawl/css_scan.h"
#include "crawl/html_value.h"
#include "crawl/page_walk.h"
#include "crawl/rewrite.h"
#include "crawl/run_context.h"
#include "platform/files.h"

namespace orv {
namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The address that replaces `link` (its text before any "#"), or null.
const std::string* TargetOf(const FailedTargets& failed, std::string_view link, std::size_t* name_size) {
  const std::size_t hash = link.find('#');
  const std::string_view name = link.substr(0, hash);
  if (name.empty()) return nullptr;
  const auto found = failed.find(std::string(name));
  if (found == failed.end()) return nullptr;
  *name_size = name.size();
  return &found->second;
}

// One change to a tag's attribute text: [begin, end) becomes `text`.
struct Edit {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string text;
};

struct Fixer {
  const FailedTargets& failed;
  // The names a srcset holds in another form (white space and trailing
  // commas percent-encoded), with their addresses.
  FailedTargets srcset_names;
  int32_t links = 0;
  std::vector<Edit> edits;

  explicit Fixer(const FailedTargets& targets) : failed(targets) {
    for (const auto& [name, address] : failed) {
      std::string safe = SrcsetSafeLink(name);
      if (safe != name) srcset_names.emplace(std::move(safe), address);
    }
  }

  // CSS links: a failed name becomes its address, the fragment after it.
  CssLinkFn CssLinks() {
    return [this](const CssLink& link) -> std::optional<std::string> {
      std::size_t size = 0;
      const std::string* address = TargetOf(failed, link.link, &size);
      if (address == nullptr) return std::nullopt;
      ++links;
      return *address + std::string(link.link.substr(size));
    };
  }

  // The link at [begin, end) of the decoded value: its name part replaced.
  void Link(const AttributeValue& found, char quote, const DecodedValue& decoded, std::size_t begin,
            std::size_t end, bool srcset) {
    std::size_t size = 0;
    const std::string_view link = decoded.Text().substr(begin, end - begin);
    const std::string* address = TargetOf(failed, link, &size);
    if (address == nullptr && srcset) address = TargetOf(srcset_names, link, &size);
    if (address == nullptr) return;
    ++links;
    edits.push_back(Edit{found.begin + RawOffset(decoded, begin), found.begin + RawOffset(decoded, begin + size),
                         HtmlEscapeValue(srcset ? SrcsetSafeLink(*address) : *address, quote)});
  }
};

char QuoteOf(std::string_view attributes, const AttributeValue& found) {
  return found.begin > 0 && IsQuote(attributes[found.begin - 1]) ? attributes[found.begin - 1] : 0;
}

// Fixes the text of one tag (between "<" and ">"), appending it to `out`.
// True when the tag opens a STYLE element.
bool FixTag(Fixer& fixer, std::string_view tag, std::string& out) {
  std::string name;
  std::size_t position = 0;
  NextTagToken(name, kTagNameCapacity, tag, position, kTagSpecials, kTagSeparators);
  position = std::min(position, tag.size());
  const std::string_view attributes = tag.substr(position);
  std::vector<Edit>& edits = fixer.edits;
  edits.clear();
  for (const CopyTagLinks& rule : kCopyTagLinks) {
    if (!EqualsNoCase(name, rule.tag)) continue;
    if (rule.attributes[0].kind == CopyLinkKind::kRefresh) {
      AttributeValue equiv;
      if (!FindAttribute(equiv, kTagPieceCapacity, "HTTP-EQUIV", attributes)) break;
      const DecodedValue text = DecodeCharRefs(equiv.value);
      std::string_view word = text.Text();
      while (!word.empty() && IsHtmlSpace(word.front())) word.remove_prefix(1);
      while (!word.empty() && IsHtmlSpace(word.back())) word.remove_suffix(1);
      if (!EqualsNoCase(word, "refresh")) break;
    }
    for (const CopyLinkAttribute& attribute : rule.attributes) {
      if (attribute.name.empty()) continue;
      AttributeValue found;
      if (!FindAttribute(found, kTagPieceCapacity, attribute.name, attributes) &&
          (attribute.fallback.empty() || !FindAttribute(found, kTagPieceCapacity, attribute.fallback, attributes))) {
        continue;
      }
      const char quote = QuoteOf(attributes, found);
      const DecodedValue decoded = DecodeCharRefs(found.value);
      const std::string_view text = decoded.Text();
      switch (attribute.kind) {
        case CopyLinkKind::kLink: fixer.Link(found, quote, decoded, 0, text.size(), false); break;
        case CopyLinkKind::kSrcset:
          ForEachSrcsetLink(text, [&](std::size_t begin, std::size_t end) {
            fixer.Link(found, quote, decoded, begin, end, true);
          });
          break;
        case CopyLinkKind::kRefresh: {
          std::size_t begin = 0, end = 0;
          if (FindRefreshLink(text, begin, end)) fixer.Link(found, quote, decoded, begin, end, false);
          break;
        }
      }
    }
    break;
  }
  AttributeValue style;
  if (FindAttribute(style, kTagPieceCapacity, "STYLE", attributes)) {
    const DecodedValue decoded = DecodeCharRefs(style.value);
    CssScanner scanner;
    std::string css;
    const CssLinkFn links = fixer.CssLinks();
    CssScanFeed(scanner, decoded.Text(), links, css);
    CssScanFinish(scanner, links, css);
    if (scanner.replaced > 0) {
      // As the rewriter writes it: the CSS escapes keep quotes and markup
      // out; a value that held references is escaped as a whole.
      edits.push_back(Edit{style.begin, style.begin + style.value.size(),
                           decoded.raw_at.empty() ? std::move(css) : HtmlEscapeValue(css, QuoteOf(attributes, style))});
    }
  }
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::size_t copied = 0;
  for (const Edit& edit : edits) {
    if (edit.begin < copied) continue;  // overlaps one already made (cannot happen with one value per attribute)
    out.append(tag.substr(copied, position + edit.begin - copied));
    out.append(edit.text);
    copied = position + edit.end;
  }
  out.append(tag.substr(copied));
  return EqualsNoCase(name, "STYLE");
}

// The output: bytes gather in `pending` and go out in large writes.
struct Writer {
  FileReplacement& out;
  std::string pending;
  bool failed = false;

  bool Flush() {
    if (!failed && !pending.empty()) failed = !ReplaceWrite(out, pending.data(), pending.size());
    pending.clear();
    return !failed;
  }
};

bool FixPage(Fixer& fixer, File& in, Writer& writer) {
  PageWalk walk;
  walk.on_tag = [&fixer](std::string_view tag, std::string& out) { return FixTag(fixer, tag, out); };
  walk.css_links = fixer.CssLinks();
  walk.flush = [&writer](std::string& out) {
    writer.pending.swap(out);
    out.clear();
    return writer.Flush();
  };
  return WalkPage(in, walk);
}

bool FixStylesheet(Fixer& fixer, File& in, Writer& writer) {
  CssScanner css;
  const CssLinkFn links = fixer.CssLinks();
  // Not zeroed: a read fills what is looked at.
  const auto input = std::make_unique_for_overwrite<char[]>(kPageIoBufferSize);
  for (;;) {
    const long got = ReadSome(in, input.get(), kPageIoBufferSize);
    if (got < 0) return false;
    if (got == 0) break;
    CssScanFeed(css, std::string_view(input.get(), static_cast<std::size_t>(got)), links, writer.pending);
    if (writer.pending.size() >= kPageIoBufferSize && !writer.Flush()) return false;
  }
  CssScanFinish(css, links, writer.pending);
  return writer.Flush();
}

}  // namespace

FixupFileResult FixupFile(const std::string& dir, const std::string& name, FixupKind kind,
                          const FailedTargets& failed) {
  FixupFileResult result;
  const std::string path = JoinPath(dir, name);
  FileInfo source;
  File in = OpenForRead(path, nullptr, &source);  // a link or anything but a regular file is refused
  if (!in.IsOpen()) return result;
  FileReplacement out;
  out.durable = false;
  if (!BeginReplace(out, path)) return result;
  Writer writer{out, {}, false};
  writer.pending.reserve(2 * kPageIoBufferSize);
  Fixer fixer(failed);
  const bool ok = kind == FixupKind::kPage ? FixPage(fixer, in, writer) : FixStylesheet(fixer, in, writer);
  in = File();
  result.read = ok;
  if (!ok || fixer.links == 0) {
    AbandonReplace(out);
    return result;
  }
  result.links = fixer.links;
  // The file keeps its stored time, so its age keeps growing across runs,
  // and its mode. A file system that refuses either still gets the file.
  (void)SetFileMode(out.file, source.mode);
  (void)SetFileTimes(out.file, source.modified_seconds, source.modified_nanoseconds, &source.accessed_seconds,
                     &source.accessed_nanoseconds);
  result.written = CommitReplace(out);
  if (!result.written) AbandonReplace(out);
  return result;
}

FixupReport FixupFailedLinks(RunContext& run) {
  FixupReport report;
  const LinkTracker& links = run.links;
  FailedTargets failed;
  for (const auto& [name, index] : links.failed) {
    if (index < run.report.failures.size()) {
      failed.emplace(name, run.report.failures[index].address);
    } else if (const UrlMapRecord* record = ListGet(run.map.records, FindByLocalName(run.map, name))) {
      failed.emplace(name, record->address);
    }
  }
  // Resources still waiting when the run ended (cancelled, stopped by the
  // disk) were never fetched: without an earlier run's file under their
  // name, their links are no better off than a failure's.
  std::vector<const std::string*> unfetched;
  bool unfetched_dropped = false;  // one of them is linked from more pages than were kept
  for (const auto& [name, waiting] : links.waiting) {
    if (failed.count(name) != 0 || KindOf(JoinPath(run.project.LocalDir, name)) == PathKind::kRegular) continue;
    const UrlMapRecord* record = ListGet(run.map.records, FindByLocalName(run.map, name));
    if (record == nullptr) continue;
    failed.emplace(name, record->address);
    unfetched.push_back(&name);
    if (waiting.more > 0) unfetched_dropped = true;
  }
  if (failed.empty()) return report;
  // The pages to read, each once, in the order the run wrote them; the ones
  // named for a failure first when the run did not write them.
  std::vector<std::string> files;
  std::unordered_set<std::string> seen;
  const auto add = [&](const std::string& name) {
    if (seen.insert(name).second) files.push_back(name);
  };
  report.every_page = links.pages_dropped || unfetched_dropped;
  if (report.every_page) {
    for (const std::string& name : links.scanned) add(name);
  }
  for (std::size_t index = 0; index < run.report.failures.size(); ++index) {
    const FailedResource& failure = run.report.failures[index];
    const auto found = links.failed.find(failure.local_name);
    if (found == links.failed.end() || found->second != index) continue;  // stored after all, or kept
    for (const std::string& page : failure.linked_from) add(page);
  }
  std::sort(unfetched.begin(), unfetched.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (const std::string* name : unfetched) {
    for (const std::string& page : links.waiting.at(*name).pages) add(page);
  }
  for (const std::string& name : files) {
    if (failed.count(name) != 0) continue;  // has no file
    const FixupKind kind = links.stylesheets.count(name) != 0 ? FixupKind::kStylesheet : FixupKind::kPage;
    const FixupFileResult fixed = FixupFile(run.project.LocalDir, name, kind, failed);
    ++report.files;
    if (!fixed.read || (fixed.links > 0 && !fixed.written)) ++report.failed;
    if (!fixed.written) continue;
    ++report.rewritten;
    report.links += fixed.links;
  }
  return report;
}

}  // namespace orv
