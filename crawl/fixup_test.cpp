/*
 * These tests run the link fix-up on real files in a temporary directory and compare the bytes
 * afterwards. The FixupFile tests pass a fixed table of failed names and check one file at a time:
 * its text, the result flags, its modification time and that no extra file remains. The
 * FixupFailedLinks tests first fill a run's link tracker, in the order a crawl would: pages and
 * their links first, then what became of the targets. The pass then has to work out from that
 * tracker which names failed and which files to open.
 */
#include "crawl/fixup.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

#include "base/paths.h"
#include "crawl/rewrite.h"
#include "crawl/run_context.h"

namespace orv {
namespace {

// A file that cannot be opened reads as an empty string, so a missing page shows up as a mismatch
// with the expected text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream closes when the function returns, so the bytes are in the file before the fix-up
// opens it.
void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Owns a fresh directory that stands for the copy and removes it with its contents at the end of
// the scope. If the directory could not be made, dir is empty and the destructor removes nothing.
struct TempCopy {
  std::string dir;
  TempCopy() {
    // mkdtemp writes the final name over the X characters in place, so the pattern has to be a
    // mutable string, and it holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-fixup-XXXXXX").string();
    dir = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~TempCopy() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  std::string Path(const std::string& name) const { return JoinPath(dir, name); }
  // Counts the direct entries of the directory, so a temporary left beside the page raises the
  // number.
  std::size_t Files() const {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()));
  }
};

// Each entry covers a different way of writing: a plain name, a name with a space (a srcset holds
// it as a%20b.png), and an address whose & and quotes need escaping inside an attribute.
const FailedTargets kFailed = {{"gone.htm", "http://site.test/d/gone.htm"},
                               {"a b.png", "http://site.test/d/a b.png"},
                               {"q.htm", "http://site.test/d/q.htm?x=1&y=\"2\""}};

// Every place the rewriter writes a link into: each failed name becomes its
// address, written as the rewriter writes it there; nothing else changes.
TEST(FixupFile, WritesFailedNamesAsTheirAddresses) {
  struct Case {
    const char* what;
    const char* page;
    const char* want;
  };
  const Case cases[] = {
      {"quoted, unquoted, with a fragment", "<a href=\"gone.htm#top\">g</a><a href=gone.htm>h</a><p>gone.htm</p>",
       "<a href=\"http://site.test/d/gone.htm#top\">g</a><a href=http://site.test/d/gone.htm>h</a><p>gone.htm</p>"},
      {"escaped for the value", "<a href='q.htm'>q</a><frame src=q.htm>",
       "<a href='http://site.test/d/q.htm?x=1&amp;y=\"2\"'>q</a>"
       "<frame src=http://site.test/d/q.htm?x=1&amp;y=&quot;2&quot;>"},
      {"character references in the value", "<a href=\"gone&#46;htm#s\">g</a>",
       "<a href=\"http://site.test/d/gone.htm#s\">g</a>"},
      // A srcset holds names with their white space percent-encoded.
      {"srcset candidates", "<img src=\"ok.png\" srcset=\"ok.png 1x, a%20b.png 2x\">",
       "<img src=\"ok.png\" srcset=\"ok.png 1x, http://site.test/d/a%20b.png 2x\">"},
      {"refresh", "<meta http-equiv=\"refresh\" content=\"0; url=gone.htm\"><meta content=\"0; url=gone.htm\">",
       "<meta http-equiv=\"refresh\" content=\"0; url=http://site.test/d/gone.htm\"><meta content=\"0; url=gone.htm\">"},
      {"style attribute and STYLE text",
       "<p style=\"background:url('a b.png')\"><style>i{background:url(gone.htm#x)}</style>",
       "<p style=\"background:url('http://site.test/d/a b.png')\">"
       "<style>i{background:url(http://site.test/d/gone.htm#x)}</style>"},
      {"left alone: other names, other attributes, BASE, text",
       "<base href=\"gone.htm\"><a title=\"gone.htm\" href=\"gone.htm.bak\">x</a><a href=\"#gone.htm\">y</a>",
       "<base href=\"gone.htm\"><a title=\"gone.htm\" href=\"gone.htm.bak\">x</a><a href=\"#gone.htm\">y</a>"},
      {"a page that ends inside a tag", "<a href=gone.htm>x</a><img src=\"gone.htm",
       "<a href=http://site.test/d/gone.htm>x</a><img src=\"gone.htm"},
  };
  // A new directory for each case keeps the file count below at exactly one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempCopy copy;
    WriteFile(copy.Path("p.htm"), c.page);
    const FixupFileResult result = FixupFile(copy.dir, "p.htm", FixupKind::kPage, kFailed);
    EXPECT_TRUE(result.read);
    // A file is replaced only when a link changed, so written must be false exactly for the case
    // whose wanted text equals its input.
    EXPECT_EQ(result.written, std::string(c.page) != c.want);
    EXPECT_EQ(ReadFile(copy.Path("p.htm")), c.want);
    EXPECT_EQ(copy.Files(), 1u);  // no temporary left
  }
}

TEST(FixupFile, StylesheetsAndUnchangedFiles) {
  TempCopy copy;
  // Two of the three names are links, the @import string and the url() with its fragment #i. The
  // third stands in a CSS comment and must stay, hence a count of 2.
  WriteFile(copy.Path("s.css"), "@import \"gone.htm\";\nb{background:url( 'a b.png#i' )} /* url(gone.htm) */");
  FixupFileResult result = FixupFile(copy.dir, "s.css", FixupKind::kStylesheet, kFailed);
  EXPECT_TRUE(result.written);
  EXPECT_EQ(result.links, 2);
  EXPECT_EQ(ReadFile(copy.Path("s.css")),
            "@import \"http://site.test/d/gone.htm\";\nb{background:url( 'http://site.test/d/a b.png#i' )} "
            "/* url(gone.htm) */");

  // Nothing to fix: the file is not replaced, its time stays as it was.
  WriteFile(copy.Path("ok.htm"), "<a href=ok.htm>ok</a>");
  // A time far in the past, because a file written during the test would otherwise carry the
  // present time.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.Path("ok.htm").c_str(), times, 0), 0);
  result = FixupFile(copy.dir, "ok.htm", FixupKind::kPage, kFailed);
  EXPECT_TRUE(result.read);
  EXPECT_FALSE(result.written);
  struct stat st {};
  ASSERT_EQ(::stat(copy.Path("ok.htm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);

  // A link is never read through, a missing file is no failure to write.
  std::filesystem::create_symlink(copy.Path("s.css"), copy.Path("l.htm"));
  // The link's target is an existing regular file, so the refusal comes from the link itself and
  // not from what it points to.
  EXPECT_FALSE(FixupFile(copy.dir, "l.htm", FixupKind::kPage, kFailed).read);
  EXPECT_FALSE(FixupFile(copy.dir, "none.htm", FixupKind::kPage, kFailed).read);
}

// A full disk mid-page: the page stays exactly as it was, with its time.
TEST(FixupFile, FailedWriteLeavesThePageIntact) {
  TempCopy copy;
  // Each line grows by 19 bytes, as the 8 of gone.htm become the 27 of its address, so the output
  // is sure to pass the one-buffer size limit set below.
  std::string page;
  while (page.size() < 4 * kPageIoBufferSize) page += "<a href=\"gone.htm\">a link that grows</a>\n";
  WriteFile(copy.Path("big.htm"), page);
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.Path("big.htm").c_str(), times, 0), 0);

  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // turns into a failed write that the code can report, so this must come before the limit is
  // lowered.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit drops. The hard limit stays, which lets the old value be restored without
  // privileges right after the call, before other writes meet the limit.
  small.rlim_cur = kPageIoBufferSize;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const FixupFileResult result = FixupFile(copy.dir, "big.htm", FixupKind::kPage, kFailed);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(result.written);
  EXPECT_EQ(ReadFile(copy.Path("big.htm")), page);
  struct stat st {};
  ASSERT_EQ(::stat(copy.Path("big.htm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(copy.Files(), 1u);
}

// The run's pass: the pages the tracker names for each failure, or every
// page the run wrote when it dropped some.
struct FixupRun {
  // Members are destroyed in reverse order: the context goes first, then the preferences and
  // project it was built from, and the directory last.
  TempCopy copy;
  std::unique_ptr<Project> project = std::make_unique<Project>();
  Preferences prefs;
  std::unique_ptr<RunContext> run;
  FixupRun() {
    project->LocalDir = copy.dir;
    run = std::make_unique<RunContext>(RunContext{*project, prefs, copy.dir + "/p.orv"});
  }
  // `page` was written with a link to `target`, which then failed.
  void Page(const std::string& page, const std::string& text, bool stylesheet = false) {
    WriteFile(copy.Path(page), text);
    // Noting the page does not note its links. Tests call NoteLink themselves, so a page can hold
    // a failed name without being named for it.
    NoteScanned(run->links, page);
    // The pass scans a file as CSS only when its name is among the tracker's stylesheets, and as a
    // page otherwise.
    if (stylesheet) NoteStylesheet(run->links, page);
  }
  void Fail(const std::string& name) {
    NoteFailure(run->links, run->report, "http://site.test/" + name, name, FailureKind::kHttpStatus, 404);
  }
};

TEST(FixupFailedLinks, RewritesThePagesWrittenBeforeTheirTargetFailed) {
  FixupRun r;
  r.Page("a.htm", "<a href=\"x.htm\">x</a><img src=\"y.gif\">");
  NoteLink(r.run->links, r.run->report, "a.htm", "x.htm");
  NoteLink(r.run->links, r.run->report, "a.htm", "y.gif");
  r.Page("s.css", "b{background:url(y.gif)}", true);
  NoteLink(r.run->links, r.run->report, "s.css", "y.gif");
  // This page holds a failed name but no NoteLink follows, so its unchanged text shows that the
  // pass opens only the pages named for a failure.
  r.Page("b.htm", "<a href=\"x.htm\">not named for the failure: not read</a>");
  r.Fail("x.htm");
  r.Fail("y.gif");
  // kept: failed, but an earlier run's file stays under its name.
  r.Page("c.htm", "<a href=\"k.htm\">k</a>");
  NoteLink(r.run->links, r.run->report, "c.htm", "k.htm");
  r.Fail("k.htm");
  NoteKept(r.run->links, "k.htm");

  const FixupReport report = FixupFailedLinks(*r.run);
  EXPECT_FALSE(report.every_page);
  // The two files are a.htm and s.css. a.htm is named for both x.htm and y.gif but is read once,
  // and the three links are its two plus the one in s.css.
  EXPECT_EQ(report.files, 2);
  EXPECT_EQ(report.rewritten, 2);
  EXPECT_EQ(report.links, 3);
  EXPECT_EQ(ReadFile(r.copy.Path("a.htm")),
            "<a href=\"http://site.test/x.htm\">x</a><img src=\"http://site.test/y.gif\">");
  EXPECT_EQ(ReadFile(r.copy.Path("s.css")), "b{background:url(http://site.test/y.gif)}");
  EXPECT_EQ(ReadFile(r.copy.Path("b.htm")), "<a href=\"x.htm\">not named for the failure: not read</a>");
  EXPECT_EQ(ReadFile(r.copy.Path("c.htm")), "<a href=\"k.htm\">k</a>");
}

// A run that stopped early leaves resources it never fetched: their links
// are written as addresses too, unless an earlier run's file stands there.
TEST(FixupFailedLinks, ResourcesNeverFetchedAreTreatedAsFailed) {
  FixupRun r;
  // For a name that is still waiting, the pass takes the address from the map and skips the name
  // if there is no record.
  AddMapRecord(r.run->map, "http://site.test/later.htm", "later.htm");
  AddMapRecord(r.run->map, "http://site.test/old.htm", "old.htm");
  // The regular file on disk is what sets old.htm apart from later.htm: both are waiting and both
  // have a map record.
  WriteFile(r.copy.Path("old.htm"), "an earlier run's copy");
  r.Page("a.htm", "<a href=\"later.htm#s\">l</a><a href=\"old.htm\">o</a>");
  NoteLink(r.run->links, r.run->report, "a.htm", "later.htm");
  NoteLink(r.run->links, r.run->report, "a.htm", "old.htm");
  const FixupReport report = FixupFailedLinks(*r.run);
  EXPECT_EQ(report.links, 1);
  EXPECT_EQ(ReadFile(r.copy.Path("a.htm")), "<a href=\"http://site.test/later.htm#s\">l</a><a href=\"old.htm\">o</a>");
}

// Only for a resource that failed or never came: one that came after more
// pages than are kept linked to it leaves the fix-up to the named pages.
TEST(FixupFailedLinks, ReadsEveryPageOfTheRunWhenTheTrackerDroppedSome) {
  for (const char* end : {"failed", "never fetched", "stored"}) {
    SCOPED_TRACE(end);
    FixupRun r;
    // Three pages more than are kept for one target, so the tracker has to drop some of the pages
    // that link to x.htm.
    const std::size_t pages = kReportPagesPerFailure + 3;
    for (std::size_t k = 0; k < pages; ++k) {
      const std::string name = "p" + std::to_string(k) + ".htm";
      r.Page(name, "<a href=\"x.htm\">x</a><a href=\"z.htm\">z</a>");
      NoteLink(r.run->links, r.run->report, name, "x.htm");
    }
    // All the pages hold z.htm, but only p0.htm is noted for it. Any other page with z.htm
    // rewritten must have been reached by reading every page.
    NoteLink(r.run->links, r.run->report, "p0.htm", "z.htm");
    r.Fail("z.htm");  // named: p0.htm alone
    if (std::string(end) == "failed") r.Fail("x.htm");
    if (std::string(end) == "never fetched") AddMapRecord(r.run->map, "http://site.test/x.htm", "x.htm");
    // Once stored, x.htm is neither failed nor waiting, so its dropped pages no longer matter and
    // only p0.htm is read, for z.htm.
    if (std::string(end) == "stored") NoteStored(r.run->links, "x.htm");
    const FixupReport report = FixupFailedLinks(*r.run);
    const bool every = std::string(end) != "stored";
    EXPECT_EQ(report.every_page, every);
    EXPECT_EQ(report.rewritten, every ? static_cast<int32_t>(pages) : 1);
    // The last page was noted after the limit was reached. With x.htm stored it keeps even its
    // z.htm link, because nothing names it.
    const std::string last = ReadFile(r.copy.Path("p" + std::to_string(pages - 1) + ".htm"));
    EXPECT_EQ(last, every ? "<a href=\"http://site.test/x.htm\">x</a><a href=\"http://site.test/z.htm\">z</a>"
                          : "<a href=\"x.htm\">x</a><a href=\"z.htm\">z</a>");
  }
}

}  // namespace
}  // namespace orv
