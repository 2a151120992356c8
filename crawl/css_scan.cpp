#include "crawl/css_scan.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "base/paths.h"
#include "base/texts.h"
#include "crawl/link_decision.h"
#include "crawl/run_context.h"
#include "crawl/scan_source.h"
#include "net/http.h"
#include "platform/files.h"

namespace orv {
namespace {

// The tokenizer's states. Only what decides where a link, a comment or a
// string begins and ends is told apart; every other byte is copied as it
// comes.
enum State : uint8_t {
  kNormal,
  kSlash,               // "/" read: a comment may begin
  kComment,
  kCommentStar,         // "*" read inside a comment
  kString,              // a string that is no link
  kStringBackslash,
  kStringCr,            // "\" CR read in a string: an LF after it belongs to it
  kWord,                // a name, an at-keyword or a hash
  kWordBackslash,
  kEscape,              // hex digits of an escape
  kEscapeCr,            // CR after an escape's digits: an LF after it belongs to it
  kUrlStart,            // "url(" read: white space, then a string or the link
  kUrlUnquoted,
  kUrlBackslash,
  kUrlTrailing,         // white space after an unquoted link: only ")" may follow
  kBadUrl,              // a url( that is no link, up to its ")"
  kBadUrlBackslash,
  kLinkString,          // a string that is a link
  kLinkStringBackslash,
  kLinkStringCr,
};

enum WordKind : uint8_t { kPlainWord, kAtWord, kHashWord };

constexpr std::size_t kIoBufferSize = 64 * 1024;
constexpr uint32_t kReplacementCharacter = 0xFFFD;

bool IsNewline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || IsNewline(c); }
bool IsQuote(char c) { return c == '"' || c == '\''; }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
uint32_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  return static_cast<uint32_t>(c - 'A' + 10);
}
bool IsNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || u >= 0x80;
}
// Bytes an unquoted url( may not hold: they make it no link.
bool BreaksUnquotedUrl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return IsQuote(c) || c == '(' || u <= 0x08 || u == 0x0B || (u >= 0x0E && u <= 0x1F) || u == 0x7F;
}

// How a byte counts where most of a stylesheet's bytes are read: outside
// strings and comments.
enum ByteClass : uint8_t {
  kSpaceByte,    // white space: copied, an @import still waits for its link
  kNameByte,     // part of a word
  kDelimByte,    // copied; ends what an @import waits for
  kSpecialByte,  // handled by the state machine
};

constexpr std::array<uint8_t, 256> MakeByteClasses() {
  std::array<uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    uint8_t k = kDelimByte;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      k = kSpaceByte;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || b >= 0x80) {
      k = kNameByte;
    } else if (c == '"' || c == '\'' || c == '/' || c == '\\' || c == '@' || c == '#' || c == '(' ||
               c == ')' || c == '{' || c == '}' || c == ';') {
      k = kSpecialByte;
    }
    classes[static_cast<std::size_t>(b)] = k;
  }
  return classes;
}

constexpr std::array<uint8_t, 256> kByteClasses = MakeByteClasses();

uint8_t ClassOf(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

// One scanner at work on one piece: the state, the callback and the output.
struct Machine {
  CssScanner& s;
  const CssLinkFn& on_link;
  std::string& out;

  // A byte of the source: held back while a link is read, else written.
  void Put(char c) {
    if (!s.holding) {
      out.push_back(c);
    } else if (s.held.size() < kCssHeldCapacity) {
      s.held.push_back(c);
    } else {
      Abandon();
      out.push_back(c);
    }
  }

  // The link being read will be copied unchanged: what is held goes out now
  // and the rest of its bytes follow as they come.
  void Abandon() {
    out.append(s.held);
    s.held.clear();
    s.decoded.clear();
    s.holding = false;
  }

  void AddDecoded(const char* bytes, std::size_t size) {
    if (!s.holding) return;
    if (s.decoded.size() + size > kLinkCapacity) {
      Abandon();
      return;
    }
    s.decoded.append(bytes, size);
  }

  void AddDecodedCodePoint(uint32_t cp) {
    std::string utf8;
    AppendUtf8(utf8, cp);
    AddDecoded(utf8.data(), utf8.size());
  }

  void BeginLink(bool report, bool is_import) {
    s.holding = report;
    s.link_is_import = is_import;
    s.held.clear();
    s.decoded.clear();
    s.link_source_size = 0;
  }

  // The link's source is whole: ask for its replacement and write either.
  // An unquoted link keeps the white space held after it.
  void EndLink(char quote) {
    if (!s.holding) return;
    s.holding = false;
    const std::size_t source = quote != 0 ? s.held.size() : s.link_source_size;
    // White space and control characters around the link are no part of
    // the address, as a browser reads it.
    std::string_view link = s.decoded;
    while (!link.empty() && static_cast<unsigned char>(link.front()) <= 0x20) link.remove_prefix(1);
    while (!link.empty() && static_cast<unsigned char>(link.back()) <= 0x20) link.remove_suffix(1);
    std::optional<std::string> replacement;
    if (!link.empty()) {
      ++s.links;
      replacement = on_link(CssLink{link, s.link_is_import, quote});
    }
    if (replacement) {
      ++s.replaced;
      out.append(CssEscapeLink(*replacement, quote));
      out.append(s.held, source, std::string::npos);
    } else {
      out.append(s.held);
    }
    s.held.clear();
    s.decoded.clear();
  }

  void BeginWord(WordKind kind) {
    s.word_kind = kind;
    s.word_size = 0;
    s.word_long = false;
    s.state = kWord;
  }

  void AddWord(uint32_t cp) {
    char c = '\x80';  // no keyword holds anything but ASCII
    if (cp < 0x80) c = static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
    if (s.word_size < sizeof(s.word)) {
      s.word[s.word_size++] = c;
    } else {
      s.word_long = true;
    }
  }

  bool WordIs(std::string_view keyword) const {
    return !s.word_long && std::string_view(s.word, s.word_size) == keyword;
  }

  void OpenParen() {
    if (s.paren_depth < INT32_MAX) ++s.paren_depth;
  }

  // Ends the word before `c`; true when `c` was taken as its "(".
  bool EndWord(char c) {
    s.state = kNormal;
    if (s.word_kind == kAtWord) {
      s.after_import = WordIs("import");
      if (WordIs("namespace")) s.in_namespace = true;
      return false;
    }
    const bool import = s.after_import;
    s.after_import = false;
    if (s.word_kind != kPlainWord || c != '(') return false;
    out.push_back('(');
    if (WordIs("url")) {
      s.link_is_import = import;
      s.state = kUrlStart;
      return true;
    }
    OpenParen();
    if (s.image_set_depth == 0 && (WordIs("image-set") || WordIs("-webkit-image-set"))) {
      s.image_set_depth = s.paren_depth;
    }
    return true;
  }

  // The first byte after a "\" that begins an escape.
  void EscapeFirst(char c, State back) {
    if (IsHex(c)) {
      s.escape_value = HexValue(c);
      s.escape_digits = 1;
      s.after_escape = back;
      s.state = kEscape;
      return;
    }
    if (back == kWord) {
      AddWord(static_cast<unsigned char>(c));
    } else {
      AddDecoded(&c, 1);
    }
    s.state = back;
  }

  void EndEscape() {
    uint32_t cp = s.escape_value;
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementCharacter;
    if (s.after_escape == kWord) {
      AddWord(cp);
    } else {
      AddDecodedCodePoint(cp);
    }
    s.state = s.after_escape;
  }

  void StartString(char quote) {
    out.push_back(quote);
    s.quote = quote;
    const bool import = s.after_import;
    s.after_import = false;
    const bool in_image_set = s.image_set_depth > 0 && s.paren_depth == s.image_set_depth;
    if (import || in_image_set) {
      BeginLink(true, import);
      s.state = kLinkString;
    } else {
      s.state = kString;
    }
  }

  void Normal(char c) {
    if (IsSpace(c)) {
      out.push_back(c);
      return;
    }
    if (IsQuote(c)) {
      StartString(c);
      return;
    }
    if (c == '/') {
      out.push_back(c);
      s.state = kSlash;
      return;
    }
    out.push_back(c);
    if (c == '\\') {
      BeginWord(kPlainWord);
      s.state = kWordBackslash;
    } else if (c == '@') {
      BeginWord(kAtWord);
    } else if (c == '#') {
      BeginWord(kHashWord);
    } else if (IsNameChar(c)) {
      BeginWord(kPlainWord);
      AddWord(static_cast<unsigned char>(c));
    } else {
      s.after_import = false;
      if (c == '(') {
        OpenParen();
      } else if (c == ')') {
        if (s.paren_depth > 0) {
          if (s.paren_depth == s.image_set_depth) s.image_set_depth = 0;
          --s.paren_depth;
        }
      } else if (c == '{' || c == '}' || c == ';') {
        // A block or statement boundary: whatever was left open is over.
        s.paren_depth = 0;
        s.image_set_depth = 0;
        s.in_namespace = false;
      }
    }
  }

  // One byte; a byte that ends a construct without belonging to it is
  // handled again in the state that follows.
  void Step(char c) {
    for (;;) {
      switch (s.state) {
        case kNormal:
          Normal(c);
          return;
        case kSlash:
          if (c == '*') {
            out.push_back(c);
            s.state = kComment;
            return;
          }
          s.after_import = false;  // the "/" was a delimiter
          s.state = kNormal;
          continue;
        case kComment:
          out.push_back(c);
          if (c == '*') s.state = kCommentStar;
          return;
        case kCommentStar:
          out.push_back(c);
          if (c == '/') {
            s.state = kNormal;
          } else if (c != '*') {
            s.state = kComment;
          }
          return;
        case kString:
          if (IsNewline(c)) {  // an unclosed string ends before the line break
            s.state = kNormal;
            continue;
          }
          out.push_back(c);
          if (c == s.quote) {
            s.state = kNormal;
          } else if (c == '\\') {
            s.state = kStringBackslash;
          }
          return;
        case kStringBackslash:
          out.push_back(c);
          s.state = c == '\r' ? kStringCr : kString;
          return;
        case kStringCr:
          s.state = kString;
          if (c == '\n') {
            out.push_back(c);
            return;
          }
          continue;
        case kWord:
          if (IsNameChar(c)) {
            out.push_back(c);
            AddWord(static_cast<unsigned char>(c));
            return;
          }
          if (c == '\\') {
            out.push_back(c);
            s.state = kWordBackslash;
            return;
          }
          if (EndWord(c)) return;
          continue;
        case kWordBackslash:
          if (IsNewline(c)) {
            // The "\" was no escape: the word ended before it.
            EndWord('\\');
            s.after_import = false;
            continue;
          }
          out.push_back(c);
          EscapeFirst(c, kWord);
          return;
        case kEscape:
          if (IsHex(c) && s.escape_digits < 6) {
            Put(c);
            s.escape_value = (s.escape_value << 4) | HexValue(c);
            ++s.escape_digits;
            return;
          }
          EndEscape();
          if (IsSpace(c)) {  // one white space after the digits belongs to the escape
            Put(c);
            if (c == '\r') {
              s.after_escape = s.state;
              s.state = kEscapeCr;
            }
            return;
          }
          continue;
        case kEscapeCr:
          s.state = s.after_escape;
          if (c == '\n') {
            Put(c);
            return;
          }
          continue;
        case kUrlStart:
          if (IsSpace(c)) {
            out.push_back(c);
            return;
          }
          if (IsQuote(c)) {
            // url( with a string: a function whose string is the link.
            out.push_back(c);
            OpenParen();
            s.quote = c;
            BeginLink(!s.in_namespace, s.link_is_import);
            s.state = kLinkString;
            return;
          }
          if (c == ')') {
            out.push_back(c);
            s.state = kNormal;
            return;
          }
          BeginLink(!s.in_namespace, s.link_is_import);
          s.state = kUrlUnquoted;
          continue;
        case kUrlUnquoted:
          if (c == ')') {
            s.link_source_size = s.held.size();
            EndLink(0);
            out.push_back(c);
            s.state = kNormal;
          } else if (IsSpace(c)) {
            s.link_source_size = s.held.size();
            Put(c);
            s.state = kUrlTrailing;
          } else if (BreaksUnquotedUrl(c)) {
            Abandon();
            out.push_back(c);
            s.state = kBadUrl;
          } else if (c == '\\') {
            Put(c);
            s.state = kUrlBackslash;
          } else {
            Put(c);
            AddDecoded(&c, 1);
          }
          return;
        case kUrlBackslash:
          if (IsNewline(c)) {
            Abandon();
            s.state = kBadUrl;
            continue;
          }
          Put(c);
          EscapeFirst(c, kUrlUnquoted);
          return;
        case kUrlTrailing:
          if (IsSpace(c)) {
            Put(c);
            return;
          }
          if (c == ')') {
            EndLink(0);
            out.push_back(c);
            s.state = kNormal;
            return;
          }
          Abandon();
          s.state = kBadUrl;
          continue;
        case kBadUrl:
          out.push_back(c);
          if (c == ')') {
            s.state = kNormal;
          } else if (c == '\\') {
            s.state = kBadUrlBackslash;
          }
          return;
        case kBadUrlBackslash:
          out.push_back(c);  // an escaped ")" does not close it
          s.state = kBadUrl;
          return;
        case kLinkString:
          if (c == s.quote) {
            EndLink(s.quote);
            out.push_back(c);
            s.state = kNormal;
          } else if (IsNewline(c)) {
            // An unclosed string ends before the line break and is no link.
            Abandon();
            s.state = kNormal;
            continue;
          } else if (c == '\\') {
            Put(c);
            s.state = kLinkStringBackslash;
          } else {
            Put(c);
            AddDecoded(&c, 1);
          }
          return;
        case kLinkStringBackslash:
          Put(c);
          if (c == '\n' || c == '\f') {  // an escaped line break continues the string
            s.state = kLinkString;
          } else if (c == '\r') {
            s.state = kLinkStringCr;
          } else {
            EscapeFirst(c, kLinkString);
          }
          return;
        case kLinkStringCr:
          s.state = kLinkString;
          if (c == '\n') {
            Put(c);
            return;
          }
          continue;
        default:
          s.state = kNormal;
          continue;
      }
    }
  }

  // Plain bytes of a link, from `p` to `q`: held and decoded as they are,
  // or copied when the link is not held. False (nothing taken) when there
  // are none or they would not fit, so that Step takes them one by one.
  bool LinkRun(const char*& p, const char* q) {
    const auto size = static_cast<std::size_t>(q - p);
    if (size == 0) return false;
    if (!s.holding) {
      out.append(p, size);
    } else if (s.held.size() + size <= kCssHeldCapacity && s.decoded.size() + size <= kLinkCapacity) {
      s.held.append(p, size);
      s.decoded.append(p, size);
    } else {
      return false;
    }
    p = q;
    return true;
  }

  // Takes a run of bytes at `p` that Step would only copy (or add to the
  // word being read) at once. False when the byte at `p` needs Step.
  bool Run(const char*& p, const char* end) {
    const char* q = p;
    switch (s.state) {
      case kUrlUnquoted:
        while (q < end && *q != ')' && *q != '\\' && !IsSpace(*q) && !BreaksUnquotedUrl(*q)) ++q;
        return LinkRun(p, q);
      case kLinkString:
        while (q < end && *q != s.quote && *q != '\\' && !IsNewline(*q)) ++q;
        return LinkRun(p, q);
      default:
        break;
    }
    if (s.holding) return false;  // only a link's states hold bytes back
    switch (s.state) {
      case kNormal: {
        bool delim = false;
        for (; q < end; ++q) {
          const uint8_t k = ClassOf(*q);
          if (k == kDelimByte) {
            delim = true;
          } else if (k != kSpaceByte) {
            break;
          }
        }
        if (delim) s.after_import = false;
        break;
      }
      case kWord: {
        while (q < end && ClassOf(*q) == kNameByte) ++q;
        const char* r = p;
        for (; r < q && s.word_size < sizeof(s.word); ++r) AddWord(static_cast<unsigned char>(*r));
        if (r < q) s.word_long = true;
        break;
      }
      case kComment: {
        const void* star = std::memchr(p, '*', static_cast<std::size_t>(end - p));
        if (star != nullptr) {
          q = static_cast<const char*>(star) + 1;
          s.state = kCommentStar;
        } else {
          q = end;
        }
        break;
      }
      case kString:
        while (q < end && *q != s.quote && *q != '\\' && !IsNewline(*q)) ++q;
        break;
      default:
        return false;
    }
    if (q == p) return false;
    out.append(p, static_cast<std::size_t>(q - p));
    p = q;
    return true;
  }

  // The end of the stylesheet ends whatever is open, as CSS ends it.
  void Finish() {
    if (s.state == kEscape) EndEscape();
    if (s.state == kEscapeCr) s.state = s.after_escape;
    switch (s.state) {
      case kUrlBackslash:  // "\" at the end stands for U+FFFD
        AddDecodedCodePoint(kReplacementCharacter);
        [[fallthrough]];
      case kUrlUnquoted:
        s.link_source_size = s.held.size();
        EndLink(0);
        break;
      case kUrlTrailing:
        EndLink(0);
        break;
      case kLinkString:
      case kLinkStringBackslash:
      case kLinkStringCr:
        EndLink(s.quote);
        break;
      default:
        break;
    }
    if (s.holding) Abandon();
    const int32_t links = s.links;
    const int32_t replaced = s.replaced;
    s = CssScanner{};
    s.links = links;
    s.replaced = replaced;
  }
};

// Copies `in` through the scanner to `out`. False on a read or write error.
bool CopyThrough(ScanSource& in, ChangedReplacement& out, const CssLinkFn& on_link, CssScanner& scanner) {
  std::vector<char> input(in.file != nullptr || in.bytes.size() >= kIoBufferSize ? kIoBufferSize
                                                                                  : in.bytes.size() + 1);
  std::string output;
  output.reserve(2 * kIoBufferSize);
  for (;;) {
    const long got = ReadSource(in, input.data(), input.size());
    if (got < 0) return false;
    if (got == 0) break;
    CssScanFeed(scanner, std::string_view(input.data(), static_cast<std::size_t>(got)), on_link, output);
    if (output.size() >= kIoBufferSize) {
      if (!ChangedWrite(out, output.data(), output.size())) return false;
      output.clear();
    }
  }
  CssScanFinish(scanner, on_link, output);
  return ChangedWrite(out, output.data(), output.size());
}

// Pushes the resource met in CSS; false (record left unvisited, so a later
// meeting pushes it again) when the stack refuses it.
bool PushFromCss(RunContext& run, UrlMapRecord& record, const CrawlItem& source, CssSource where) {
  auto next = std::make_unique<CrawlItem>();
  next->address = record.address;
  next->IsPage = false;  // what CSS references is never a page
  next->local_name = record.local_name;
  next->entry_index = source.entry_index;
  if (where == CssSource::kStylesheet) {
    // What a stylesheet references belongs to the page that uses it: the
    // same level, one stylesheet further.
    next->level = source.level;
    next->sheet_level = source.sheet_level < UINT8_MAX ? static_cast<uint8_t>(source.sheet_level + 1)
                                                       : source.sheet_level;
  } else {
    next->level = source.level < UINT8_MAX ? static_cast<uint8_t>(source.level + 1) : source.level;
    next->sheet_level = 0;
  }
  if (!StackPush(run.stack, std::move(next))) {
    record.visited = false;
    return false;
  }
  record.visited = true;
  return true;
}

}  // namespace

void CssScanFeed(CssScanner& scanner, std::string_view bytes, const CssLinkFn& on_link,
                 std::string& out) {
  Machine machine{scanner, on_link, out};
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    if (!machine.Run(p, end)) machine.Step(*p++);
  }
}

void CssScanFinish(CssScanner& scanner, const CssLinkFn& on_link, std::string& out) {
  Machine machine{scanner, on_link, out};
  machine.Finish();
}

std::string CssRewriteText(std::string_view css, const CssLinkFn& on_link) {
  CssScanner scanner;
  std::string out;
  out.reserve(css.size());
  CssScanFeed(scanner, css, on_link, out);
  CssScanFinish(scanner, on_link, out);
  return out;
}

std::string CssEscapeLink(std::string_view text, char quote) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    bool escape = u < 0x20 || u == 0x7F || c == '\\' || IsQuote(c) || c == '<' || c == '>' || c == '&';
    if (quote == 0) escape = escape || c == ' ' || c == '(' || c == ')';
    if (!escape) {
      out.push_back(c);
      continue;
    }
    // A hex escape always ends with a space, so a hex digit after it stays text.
    out.push_back('\\');
    if (u >= 0x10) out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 0xF]);
    out.push_back(' ');
  }
  return out;
}

bool RewriteCssFile(const std::string& source_path, const std::string& target_path,
                    const CssLinkFn& on_link, CssScanner* counts, bool* unchanged) {
  CssScanner own;
  CssScanner& scanner = counts != nullptr ? *counts : own;
  scanner = CssScanner{};
  if (unchanged != nullptr) *unchanged = false;
  // Only a regular file is read: never a link, a device or a pipe.
  FileInfo source;
  File in = OpenForRead(source_path, nullptr, &source);
  if (!in.IsOpen()) return false;
  // The run syncs its copy once, before it saves the map.
  ChangedReplacement out;
  if (!BeginChanged(out, target_path, source_path == target_path ? &in : nullptr, false)) return false;
  ScanSource read = FileSource(in);
  if (!CopyThrough(read, out, on_link, scanner)) return false;
  // The copy keeps the stored time, so its age keeps growing across runs,
  // and its mode.
  const ChangeEnd end = CommitChanged(out, &source);
  if (unchanged != nullptr) *unchanged = end == ChangeEnd::kUnchanged;
  return end != ChangeEnd::kFailed;
}

bool RewriteCssBytes(std::string_view bytes, const FileStamp& stamp, const std::string& target_path,
                     const CssLinkFn& on_link, CssScanner* counts) {
  CssScanner own;
  CssScanner& scanner = counts != nullptr ? *counts : own;
  scanner = CssScanner{};
  ChangedReplacement out;
  if (!BeginChanged(out, target_path, nullptr, false)) return false;
  ScanSource read = MemorySource(bytes);
  if (!CopyThrough(read, out, on_link, scanner)) return false;
  // The time its body arrived, as a fetched file has.
  StampToFile(stamp, out.out.file);
  return CommitChanged(out) == ChangeEnd::kReplaced;
}

CssLinkFn CrawlCssLinks(RunContext& run, LinkBase& base, const CrawlItem& source, CssSource where,
                        bool not_modified, RewriteReport& report) {
  const bool follow_links = where == CssSource::kPage || source.sheet_level < kStylesheetLevels;
  return [&run, &base, &source, where, not_modified, &report,
          follow_links](const CssLink& found) -> std::optional<std::string> {
    ++report.tags;
    // Past the stylesheet levels links are not followed; with offline links
    // they are written all the same, to the local file or to their address.
    const bool hold = !follow_links;
    if (hold && !run.project.Options.OfflineLinks) return std::nullopt;
    LinkQuery query;
    query.value = found.link;
    query.not_modified = not_modified;
    query.requisites = run.project.Options.Requisites;
    query.requisite = true;  // what CSS references is there to show the page
    const RobotsAsk robots = RunRobotsAsk(run);
    query.https = run.project.Options.Https;
    query.colon_paths = run.project.Options.OfflineLinks;
    const LinkVerdict verdict =
        DecideLink(base, query, ListGet(run.project.Entries, source.entry_index), run.map, hold ? nullptr : &robots);
    const UrlMapRecord* record = nullptr;
    if (hold) {
      record = RecordInCopy(run, verdict);
      if (record != nullptr) NoteLink(run.links, run.report, source.local_name, record->local_name);
    } else if (verdict.follow) {
      UrlMapRecord* taken = MapRecord(run.map, verdict.record);
      if (taken == nullptr) taken = MapRecord(run.map, AddMapRecord(run.map, verdict.resolved, verdict.local_name));
      if (taken == nullptr) {
        ++report.refused;  // map full: the link stays as it was
      } else if (verdict.push && !PushFromCss(run, *taken, source, where)) {
        ++report.refused;
        taken = nullptr;
      } else {
        ++report.followed;
        if (verdict.push) ++report.pushed;
        NoteLink(run.links, run.report, source.local_name, taken->local_name);
      }
      record = taken;
    } else if (verdict.reason == LinkReason::kMapFull) {
      ++report.refused;
    }
    std::optional<std::string> written = WrittenLink(run, verdict, record);
    if (written && (record == nullptr || *written != record->local_name)) ++report.online;
    // The fragment ("icons.svg#home") stays after the written link.
    if (written) written->append(found.link.substr(verdict.link.size()));
    return written;
  };
}

bool RewriteStylesheet(RunContext& run, const std::string& source_path, const CrawlItem& item,
                       bool not_modified, RewriteReport* report) {
  RewriteReport own;
  RewriteReport& result = report != nullptr ? *report : own;
  result = RewriteReport{};

  // Only a regular file is a stored stylesheet: a link, a device or a pipe
  // is neither read nor put in its place.
  if (!OpenForRead(source_path).IsOpen()) return false;
  NoteStylesheet(run.links, item.local_name);

  const std::string sheet_path = JoinPath(run.project.LocalDir, item.local_name);
  LinkBase base = NewLinkBase(item.address);
  const CssLinkFn on_link = CrawlCssLinks(run, base, item, CssSource::kStylesheet, not_modified, result);
  bool unchanged = false;
  if (RewriteCssFile(source_path, sheet_path, on_link, nullptr, &unchanged)) {
    result.written = !unchanged;
    result.unchanged = unchanged;
    return true;
  }
  // The stylesheet stays exactly as it was stored.
  if (source_path != sheet_path) RenameFile(source_path, sheet_path);
  return true;
}

bool RewriteHeldStylesheet(RunContext& run, std::string_view bytes, const FileStamp& stamp, const CrawlItem& item,
                           RewriteReport* report) {
  RewriteReport own;
  RewriteReport& result = report != nullptr ? *report : own;
  result = RewriteReport{};
  NoteStylesheet(run.links, item.local_name);
  const std::string sheet_path = JoinPath(run.project.LocalDir, item.local_name);
  LinkBase base = NewLinkBase(item.address);
  const CssLinkFn on_link = CrawlCssLinks(run, base, item, CssSource::kStylesheet, false, result);
  if (RewriteCssBytes(bytes, stamp, sheet_path, on_link)) {
    result.written = true;
    return true;
  }
  // The stylesheet goes in place exactly as it came.
  HttpStoreBody(bytes, sheet_path, &stamp, &result.storage);
  return true;
}

}  // namespace orv
