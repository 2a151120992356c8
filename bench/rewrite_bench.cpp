// Rewrite throughput of the link scanner against a plain copy of the same
// file through the same 64 KiB read/write loop.
//
//   rewrite_bench [megabytes=4] [rounds=5] [plain|mixed|requisites|css]
//
// The page mixes text, tags without links, followed links (a few thousand
// distinct addresses, each met many times), foreign links and long tags.
// The stylesheet is rules with url() in every form, @import, comments,
// image-set and links left alone, rewritten by RewriteStylesheet.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/paths.h"
#include "crawl/css_scan.h"
#include "crawl/rewrite.h"
#include "crawl/run_context.h"

namespace {

using Clock = std::chrono::steady_clock;

// Text and tags that carry no link: the scanner's own cost.
std::string MakePlainPage(std::size_t bytes) {
  std::string page = "<html><head><title>bench</title></head><body>\n";
  // Whole blocks are added until the size is reached, so the page runs over `bytes` by less than
  // one block and ends without closing its body.
  while (page.size() < bytes) {
    page += "<p class=\"para\">Some ordinary text of a paragraph, with <b>bold</b> words.</p>\n";
    page += "<font face=\"Arial\" size=2>cell</font><br><hr width=\"50%\">\n";
  }
  return page;
}

// The seed is fixed, so the same size gives the same page on each run and two timings can be
// compared on equal input.
std::string MakePage(std::size_t bytes) {
  std::string page = "<html><head><title>bench</title></head><body>\n";
  unsigned seed = 7;
  for (int k = 0; page.size() < bytes; ++k) {
    seed = seed * 1103515245u + 12345u;
    // Unsigned overflow wraps, so the multiplication above is well defined. The low bits of such a
    // generator repeat in short cycles, hence the shift before n is cut to 0..2999.
    const unsigned n = (seed >> 8) % 3000;
    switch (k % 6) {
      case 0: page += "<p class=\"para\">Some ordinary text of a paragraph, with words.</p>\n"; break;
      // The directory follows from n, so one n stands for one address: 2345 gives
      // sec25/page2345.htm each time it comes up.
      case 1: page += "<a href=\"sec" + std::to_string(n % 40) + "/page" + std::to_string(n) + ".htm#top\">link</a> "; break;
      case 2: page += "<img src=\"img/p" + std::to_string(n) + ".gif\" alt=\"picture\" width=10 height=10>"; break;
      case 3: page += "<td background=\"bg.gif\"><font face=\"Arial\" size=2>cell</font></td>\n"; break;
      case 4: page += "<a href=\"http://other.test/x" + std::to_string(n) + ".htm\">away</a> <a href=\"list.asp?p=" + std::to_string(n) + "\">q</a>\n"; break;
      // The 200-character summary is what makes this tag long; it holds no link.
      default: page += "<table border=0 cellpadding=2 cellspacing=0 width=\"100%\" summary=\"" + std::string(200, 's') + "\">\n"; break;
    }
  }
  return page;
}

// A link-dense page of today: stylesheets with a version query, scripts,
// srcset and picture sources, lazy images, a video poster, style attributes
// and STYLE elements, besides the mixed page's links and text.
std::string MakeRequisitesPage(std::size_t bytes) {
  std::string page = "<html><head><title>bench</title>\n<link rel=\"stylesheet\" href=\"css/site.css?v=3\">\n";
  unsigned seed = 5;
  for (int k = 0; page.size() < bytes; ++k) {
    seed = seed * 1103515245u + 12345u;
    const std::string n = std::to_string((seed >> 8) % 3000);
    switch (k % 8) {
      case 0: page += "<p class=\"para\">Some ordinary text of a paragraph, with words.</p>\n"; break;
      // Here n is text and its first digit picks the directory: "2345" gives sec2/page2345.htm and
      // "0" gives sec0/page0.htm.
      case 1: page += "<a href=\"sec" + n.substr(0, 1) + "/page" + n + ".htm#top\">link</a> "; break;
      case 2:
        // One address stands twice in this tag, in src and as the 1x candidate. The two spaces
        // after the comma make the srcset scan skip a run of blanks.
        page += "<img src=\"img/p" + n + ".jpg\" srcset=\"img/p" + n + ".jpg 1x,  img/p" + n +
                "@2x.jpg 2x\" alt=\"picture\" loading=lazy>\n";
        break;
      case 3:
        page += "<picture><source type=\"image/webp\" srcset=\"img/w" + n + ".webp 480w, img/w" + n +
                "-960.webp 960w\"><img data-src=\"img/l" + n + ".png\" src=\"img/blank.gif\"></picture>\n";
        break;
      case 4: page += "<div class=\"card\" style=\"background: #fff url(img/bg" + n + ".png) no-repeat\">card</div>\n"; break;
      case 5:
        page += "<style>.c" + n + " { background-image: url('img/c" + n + ".svg'); color: #333 }</style>"
                "<script src=\"js/m" + n + ".js?1.2\"></script>\n";
        break;
      case 6: page += "<video poster=\"img/v" + n + ".jpg\" controls><source src=\"media/v" + n + ".mp4\"></video>\n"; break;
      default: page += "<a href=\"http://other.test/x" + n + ".htm\">away</a> <a href=\"list.asp?p=" + n + "\">q</a>\n"; break;
    }
  }
  return page;
}

// A link-dense stylesheet, as the theme of a documentation site.
std::string MakeStylesheet(std::size_t bytes) {
  // CSS wants @charset first and @import before other rules, so these stand ahead of the loop.
  std::string sheet = "@charset \"utf-8\";\n@import \"base.css\";\n@import url(theme/fonts.css) screen;\n";
  unsigned seed = 11;
  for (int k = 0; sheet.size() < bytes; ++k) {
    seed = seed * 1103515245u + 12345u;
    const std::string n = std::to_string((seed >> 8) % 3000);
    switch (k % 6) {
      // The url() inside the comment is no link and has to be left alone.
      case 0: sheet += "/* section " + n + ": url(not-a-link.png) */\n.s" + n + " > p { margin: 0 0 1em; color: #333; }\n"; break;
      case 1: sheet += ".i" + n + " { background: #fff url(img/i" + n + ".png) no-repeat left top; }\n"; break;
      // The doubled backslash puts \201C into the sheet, a CSS escape inside a string that holds
      // no link.
      case 2: sheet += ".q" + n + " { background-image: url(\"../img/q" + n + ".gif#x\"); content: \"\\201C\"; }\n"; break;
      case 3: sheet += "@font-face { font-family: F" + n + "; src: url('fonts/f" + n + ".woff2') format(\"woff2\"), url(fonts/f" + n + ".woff) format(\"woff\"); }\n"; break;
      case 4: sheet += ".r" + n + " { background: url(http://other.test/x" + n + ".png), url(data:image/gif;base64,R0lGODlhAQABAAAAACw=); }\n"; break;
      default: sheet += ".h" + n + " { background-image: image-set(\"img/h" + n + ".png\" 1x, \"img/h" + n + "@2x.png\" 2x); }\n"; break;
    }
  }
  return sheet;
}

// Copies until read returns no more bytes. Both files are opened before the check, so each
// descriptor is closed only if its own open worked.
bool PlainCopy(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = in >= 0 && out >= 0;
  std::vector<char> buffer(orv::kPageIoBufferSize);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n <= 0) break;
    // A write that takes fewer bytes than were read ends the loop and makes the copy fail.
    ok = ::write(out, buffer.data(), static_cast<std::size_t>(n)) == n;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  return ok;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The times start at 1e9 seconds so that the first round's time replaces them through std::min.
struct Result {
  double copy_seconds = 1e9;
  double rewrite_seconds = 1e9;
  std::size_t tags = 0;
  int32_t followed = 0;
};

// Times both loops `rounds` times and keeps the shortest of each, which is the one least disturbed
// by other work on the machine. `rounds` must be at least 1, or the times stay at 1e9. False means
// a copy failed or the rewriter reported nothing written.
bool Measure(const std::string& dir, const std::string& page, bool stylesheet, int rounds, Result& result) {
  using namespace orv;
  const std::string source = JoinPath(dir, "source.htm");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // PlainCopy opens the file.
  std::ofstream(source, std::ios::binary).write(page.data(), static_cast<std::streamsize>(page.size()));
  if (!stylesheet) {
    // Each '<' counts, so end tags are included: <b>bold</b> adds 2.
    for (char c : page) result.tags += c == '<';
  }
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = Clock::now();
    if (!PlainCopy(source, JoinPath(dir, "copy.htm"))) return false;
    result.copy_seconds = std::min(result.copy_seconds, Seconds(Clock::now() - t0));

    // A fresh run each round, so names are made and items pushed as in a crawl.
    Project project;
    project.LocalDir = dir;
    auto entry = std::make_unique<Entry>();
    entry->Url = "http://site.test/dir/index.htm";
    // With these types switched on, links to images, scripts and media are not refused for their
    // type, and the rewriter does its full work on them.
    entry->Images = entry->Java = entry->Video = entry->Other = 1;
    ListAppend(project.Entries, std::move(entry));
    Preferences prefs;
    RunContext run{project, prefs, dir + "/bench.orv"};
    const std::string temp = JoinPath(dir, kLinksTempName);
    // The rewriter's input is made anew before its clock starts, so this copy is not part of the
    // rewrite time.
    if (!PlainCopy(source, temp)) return false;
    CrawlItem item;
    item.address = stylesheet ? "http://site.test/dir/css/main.css" : "http://site.test/dir/index.htm";
    item.local_name = stylesheet ? "main.css" : "index.htm";
    item.IsPage = !stylesheet;
    RewriteReport report;
    const auto t1 = Clock::now();
    if (stylesheet) {
      RewriteStylesheet(run, temp, item, false, &report);
      // A stylesheet has no tags to count beforehand, so the number comes from the report; main
      // prints it as "links found".
      result.tags = static_cast<std::size_t>(report.tags);
    } else {
      RewritePage(run, temp, item, false, &report);
    }
    result.rewrite_seconds = std::min(result.rewrite_seconds, Seconds(Clock::now() - t1));
    // The return value is not looked at above, so this flag decides whether the round's time means
    // anything.
    if (!report.written) return false;
    result.followed = report.followed;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string pattern = (std::filesystem::temp_directory_path() / "orv-bench-XXXXXX").string();
  // mkdtemp writes the directory's name over the X's in place. The length stays the same, so the
  // string remains valid.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string dir = pattern;

  struct Kind {
    const char* name;
    const char* key;
    std::string page;
    bool stylesheet;
  };
  // All four documents are built before the first measurement, even when one key is chosen, so
  // building them is not timed.
  const Kind kinds[] = {{"tags without links", "plain", MakePlainPage(megabytes * 1000 * 1000), false},
                        {"mixed, many links", "mixed", MakePage(megabytes * 1000 * 1000), false},
                        {"requisites: srcset, styles, scripts", "requisites",
                         MakeRequisitesPage(megabytes * 1000 * 1000), false},
                        {"stylesheet, many url()", "css", MakeStylesheet(megabytes * 1000 * 1000), true}};
  const std::string only = argc > 3 ? argv[3] : "";
  int status = 0;
  for (const Kind& kind : kinds) {
    if (!only.empty() && only != kind.key) continue;
    Result result;
    // Leaving by break rather than return lets the temporary directory be removed below.
    if (!Measure(dir, kind.page, kind.stylesheet, rounds, result)) {
      status = 1;
      break;
    }
    // The real size is used, as the documents run a little over the size asked for. For 4 MB,
    // 0.002 s of copying prints 2000.0 MB/s, and 0.02 s of rewriting prints 200.0 MB/s and 10.0 x.
    const double mb = static_cast<double>(kind.page.size()) / 1e6;
    std::printf("%s: %.1f MB, %zu %s, %d links rewritten\n", kind.name, mb, result.tags,
                kind.stylesheet ? "links found" : "tags", result.followed);
    std::printf("  plain copy %8.1f MB/s\n", mb / result.copy_seconds);
    std::printf("  rewrite    %8.1f MB/s  (%.1f x the copy time)\n", mb / result.rewrite_seconds,
                result.rewrite_seconds / result.copy_seconds);
  }
  std::filesystem::remove_all(dir);
  return status;
}
