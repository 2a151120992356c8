// orvale-cli check-link against a project made with the program's own
// commands: one line each for the address, the decision, the type and the
// name, and the link scanner doing what check-link says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "crawl/crawl_state.h"
#include "crawl/download_run.h"
#include "crawl/rewrite.h"
#include "crawl/run_context.h"
#include "model/project_file.h"

namespace orv {
namespace {

// Makes one shell word of any text by putting it in single quotes, where only the quote itself
// needs care: it's becomes 'it'\''s', and an empty word becomes ''. Without this the shell would
// expand patterns such as *.htm and split "my dir" in two.
std::string Quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The status stays -1 unless the command was started and ended by a normal exit, so it can't be
// taken for one of the program's own codes.
struct Outcome {
  int status = -1;
  std::string out;
};

// The project, the map and the copy around it are built once and shared by the tests here, so a
// test must leave them as they are. The scanner's side therefore works in a directory of its own.
class CheckLink : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* build = std::getenv("ORVALE_BUILD_DIR");
    // Without the variable the program is looked for in the current directory.
    cli_ = std::string(build != nullptr ? build : ".") + "/orvale-cli";
    // mkdtemp writes into its argument, so this has to be an array and not a pointer to a literal.
    char tmpl[] = "/tmp/orv_checklink_XXXXXX";
    const char* made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    project_ = dir_ + "/site.ORV";
    ASSERT_EQ(Run({"new", project_}).status, 0);
    const std::string start = "http://h/a/b/x.htm";
    // The rows below name entries by their place in this list, counted from 1, so a new entry
    // belongs at the end. Even there it matters: RefusesBadInput relies on 11 being one past the
    // last, and the row for /x.htm depends on how many entries start at x.htm.
    const std::vector<std::vector<std::string>> entries = {
        {},                                                // 1: every switch off
        {"--external"},                                    // 2
        {"--images", "--include", "*.htm"},                // 3
        {"--include", "*.htm", "--exclude", "*/private/*"},  // 4
        {"--images", "--same-dir"},                        // 5
        {"--include", "\"*my dir/*\" *.htm"},              // 6
        {"--include", "2000*.htm"},                        // 7
        {"--images", "--include", "*.gif"},                // 8
        {"--java"},                                        // 9
        {"--start", "h/a/b/x.htm"},                        // 10: typed without "http://"
    };
    // Taken by value, because the --start pair is cut from the list before the rest is passed on.
    for (auto options : entries) {
      std::string address = start;
      // --start is a mark of this test and not an option given to the program: it replaces the
      // usual start address with the word after it.
      if (!options.empty() && options[0] == "--start") {
        address = options[1];
        options.erase(options.begin(), options.begin() + 2);
      }
      std::vector<std::string> words = {"add", project_, address};
      words.insert(words.end(), options.begin(), options.end());
      ASSERT_EQ(Run(words).status, 0);
    }
    UrlMap map = NewUrlMap();
    // The first record gives an address a name that could not be derived from it, which shows that
    // the name was read from the map. The second only occupies index.htm, so that another address
    // wanting this name gets index0.htm.
    AddMapRecord(map, "http://h/a/b/known.htm", "stored7.htm");
    AddMapRecord(map, "http://h/other/index.htm", "index.htm");
    // The map lies in its copy beside a file an earlier run left there.
    ASSERT_EQ(::mkdir((dir_ + "/copy").c_str(), 0700), 0);
    map_ = dir_ + "/copy/file.bin";
    ASSERT_TRUE(SaveUrlMap(map, map_));
    std::ofstream(dir_ + "/copy/left.htm") << "left behind";
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + Quote(dir_)).c_str()); }

  // Runs the program through the shell and collects what it prints on standard output. Standard
  // error is dropped, so tests can check the exit status and the answer but not the wording of a
  // refusal.
  static Outcome Run(const std::vector<std::string>& words) {
    // The time limit keeps a hanging command from blocking the whole suite, and the preferences
    // file of its own keeps the user's settings out of the results.
    std::string command = "timeout 30 " + Quote(cli_) + " --prefs " + Quote(dir_ + "/prefs.prf");
    for (const std::string& w : words) command += " " + Quote(w);
    command += " 2>/dev/null";
    Outcome o;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return o;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) o.out.append(chunk, got);
    const int raw = ::pclose(pipe);
    // pclose returns a wait status, not an exit code. A shell ended by a signal has no exit code
    // and is reported as -1.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
  }

  static std::string cli_, dir_, project_, map_;
};

std::string CheckLink::cli_, CheckLink::dir_, CheckLink::project_, CheckLink::map_;

// Control bytes shown as check-link prints them.
std::string Shown(std::string text) {
  for (char& c : text) {
    // Where char is signed, a byte such as 0xE9 is negative and would count as below 0x20; the
    // cast keeps it from being replaced.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text;
}

// The value of the line "LABEL: value" of check-link's answer.
std::string Field(const std::string& answer, const std::string& label) {
  // Goes line by line and compares only at the start of each line, so a label inside a value is
  // not found. For "follow: yes\ntype: Html\n" and the label type, the first line ends at 11, the
  // search goes on at 12, and "Html" is returned. An empty value gives an empty string, while a
  // missing line gives a text that can't be mistaken for one.
  const std::string head = label + ": ";
  for (std::size_t at = 0; at < answer.size();) {
    std::size_t end = answer.find('\n', at);
    if (end == std::string::npos) end = answer.size();
    if (answer.compare(at, head.size(), head) == 0) return answer.substr(at + head.size(), end - at - head.size());
    at = end + 1;
  }
  return "<no " + label + " line>";
}

// The link scanner's side of one row: a page holding the one tag
// <a href="LINK"> at the base (the entry's start address unless a base is
// given), rewritten in a run prepared as a crawl prepares it. Checks that the
// scanner does what check-link's `answer` says.
void ExpectScannerAgrees(const std::string& project_path, int entry_number, const std::string& link,
                         const std::string& base, const std::string& map_path, const std::string& answer) {
  // The project is read afresh for each row, so the settings changed below stay in memory and
  // don't reach the next row or the file.
  std::unique_ptr<Project> project = NewProject();
  ASSERT_TRUE(ReadProjectFile(project_path, *project));
  // Links not followed stay as they stand: the check is about following.
  project->Options.OfflineLinks = false;
  // The page is one the run scans for all its links, not one at its entry's
  // last level, which is scanned for its requisites alone.
  for (int32_t i = 0; i < ListCount(project->Entries); ++i) {
    Entry& entry = *ListGet(project->Entries, i);
    if (entry.MaxLevels < 2) entry.MaxLevels = 2;
  }
  // The scan writes its page here, which keeps the shared copy unchanged for the rows that follow.
  char tmpl[] = "/tmp/orv_checklink_scan_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  project->LocalDir = dir;
  Preferences prefs;
  RunContext run{*project, prefs, dir + "/site.ORV"};
  if (!map_path.empty()) {
    // An update of the copy that holds the map: its files, then its map.
    const std::filesystem::path copy = std::filesystem::path(map_path).parent_path();
    // Takes along left.htm as well as the map, so the scanner meets the same occupied names as
    // check-link does in the original directory.
    for (const auto& file : std::filesystem::directory_iterator(copy)) {
      std::filesystem::copy_file(file.path(), std::filesystem::path(dir) / file.path().filename());
    }
    ASSERT_TRUE(LoadUrlMap(run.map, dir + "/file.bin"));
    // The same steps in the same order as in CmdCheckLink: load the map, forget its visits, name
    // the directory whose files are taken, and only then seed the entries. A different order could
    // give other names than check-link reports.
    ClearVisited(run.map);
    run.map.occupied_dir = dir;
    run.mode = RunMode::kUpdate;
  }
  SeedEntries(run);
  // The seeded start pages are on the stack already, so a link pushed by the scan shows only as a
  // rise above this mark.
  const int32_t seeded = run.stack.top;
  CrawlItem page;
  page.address = base.empty() ? ListGet(project->Entries, entry_number - 1)->Url : base;
  page.local_name = "scanned.htm";
  page.IsPage = true;
  // Entries are numbered from 1 on the command line but indexed from 0 in the list.
  page.entry_index = entry_number - 1;
  const std::string tag = "<a href=\"" + link + "\">";
  {
    // The block closes the file, and so flushes it, before RewritePage reads it.
    std::ofstream(dir + "/LINKS.TMP", std::ios::binary) << tag;
  }
  ASSERT_TRUE(RewritePage(run, dir + "/LINKS.TMP", page, false));
  std::string out;
  {
    std::ifstream in(dir + "/scanned.htm", std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Removed before the comparisons, since several of them return early.
  std::system(("rm -rf " + Quote(dir)).c_str());

  // Only a bare "yes" counts as followed. The link stands in an A tag, where no requisite rule
  // applies; a row with "yes (font of the page)" would be treated here as refused.
  if (Field(answer, "follow") != "yes") {
    EXPECT_EQ(out, tag) << "the scanner changed a link check-link does not follow";
    EXPECT_EQ(run.stack.top, seeded) << "the scanner pushed a link check-link does not follow";
    return;
  }
  // The fragment is not part of the address but has to survive in the page. For ../c.htm#sec the
  // expected output is <a href="c.htm#sec">, so the tail is #sec"> and the name left between head
  // and tail is c.htm.
  const std::size_t hash = link.find('#');
  const std::string fragment = hash == std::string::npos ? "" : link.substr(hash);
  const std::string head = "<a href=\"", tail = fragment + "\">";
  // The length is checked too, because head and tail could overlap in a short output and the
  // subtraction below would then wrap around.
  ASSERT_TRUE(out.size() >= head.size() + tail.size() && out.starts_with(head) && out.ends_with(tail))
      << "the scanner left a link check-link follows: " << out;
  const std::string name = out.substr(head.size(), out.size() - head.size() - tail.size());
  EXPECT_EQ(Shown(name), Field(answer, "local name"));
  // The lookup needs the name as written in the page; Shown is applied only when comparing with
  // check-link's printed lines.
  const UrlMapRecord* record = MapRecord(run.map, FindByLocalName(run.map, name));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Shown(record->address), Field(answer, "address"));
  EXPECT_TRUE(record->visited);
  // The pushed item is compared only if the scan added one; the checks on the map record above
  // hold either way.
  if (run.stack.top > seeded) {
    const CrawlItem& pushed = *run.stack.list.items.back();
    EXPECT_EQ(pushed.address, record->address);
    const std::string type = Field(answer, "type");
    // An address without a known extension, such as dir/, has the type None and is still fetched
    // as a page.
    EXPECT_EQ(pushed.IsPage, type == "None" || type == "Html");
  }
}

// Every row goes through check-link and through the scanner, which must agree.
TEST_F(CheckLink, AnswersLikeTheScanner) {
  struct Case {
    const char* what;
    int entry;
    std::string link;
    std::string want;
    std::string base = "";
    bool map = false;
  };
  // 1024 characters, none of them cut from the address; the extension split
  // looks at the first 255 characters of the path only, so the type is None.
  const std::string long_link = "http://" + std::string(400, 'k') + "/" + std::string(610, 'p') + "/c.htm";
  const Case cases[] = {
      {"relative page", 1, "c.htm",
       "address: http://h/a/b/c.htm\nfollow: yes\ntype: Html\nlocal name: c.htm\n"},
      {"fragment cut", 1, "../c.htm#sec",
       "address: http://h/a/c.htm\nfollow: yes\ntype: Html\nlocal name: c.htm\n"},
      {"fragment only", 1, "#top",
       "address: \nfollow: no (not a web address or relative link)\ntype: None\nlocal name: \n"},
      {"other scheme", 1, "mailto:x@h",
       "address: \nfollow: no (not a web address or relative link)\ntype: None\nlocal name: \n"},
      {"query", 1, "list.asp?page=2",
       "address: \nfollow: no (has parameters or query)\ntype: None\nlocal name: \n"},
      {"parameters", 1, "a.htm;x",
       "address: \nfollow: no (has parameters or query)\ntype: None\nlocal name: \n"},
      {"foreign host", 1, "http://k/a.htm",
       "address: http://k/a.htm\nfollow: no (foreign host)\ntype: Html\nlocal name: \n"},
      {"foreign allowed", 2, "http://k/a.htm",
       "address: http://k/a.htm\nfollow: yes\ntype: Html\nlocal name: a.htm\n"},
      {"a www link is relative, as in a browser", 1, "www.k.org/",
       "address: http://h/a/b/www.k.org/\nfollow: yes\ntype: None\nlocal name: h.htm\n"},
      {"include admits any host", 3, "http://k/a.htm",
       "address: http://k/a.htm\nfollow: yes\ntype: Html\nlocal name: a.htm\n"},
      {"include drops images", 3, "pic.gif",
       "address: http://h/a/b/pic.gif\nfollow: no (not in include list)\ntype: Image\nlocal name: \n"},
      {"exclude beats include", 4, "/private/p.htm",
       "address: http://h/private/p.htm\nfollow: no (in exclude list)\ntype: Html\nlocal name: \n"},
      {"image switched off", 1, "PIC.JPG",
       "address: http://h/a/b/PIC.JPG\nfollow: no (type switched off)\ntype: Image\nlocal name: \n"},
      {"image on, case of extension", 5, "PIC.JPG",
       "address: http://h/a/b/PIC.JPG\nfollow: yes\ntype: Image\nlocal name: PIC.JPG\n"},
      {"below the start directory", 5, "c/y.htm",
       "address: http://h/a/b/c/y.htm\nfollow: yes\ntype: Html\nlocal name: y.htm\n"},
      {"outside the start directory", 5, "http://h/a/z.htm",
       "address: http://h/a/z.htm\nfollow: no (outside the start directory)\ntype: Html\nlocal name: \n"},
      {"quoted pattern with a space", 6, "my dir/a.gif",
       "address: http://h/a/b/my dir/a.gif\nfollow: yes\ntype: Image\nlocal name: a.gif\n"},
      {"pattern split at its digits", 7, "2000a.htm",
       "address: http://h/a/b/2000a.htm\nfollow: no (not in include list)\ntype: Html\nlocal name: \n"},
      {"run after star is exact", 8, "A.GIF",
       "address: http://h/a/b/A.GIF\nfollow: no (not in include list)\ntype: Image\nlocal name: \n"},
      {"no backtracking", 8, "a.gif.gif",
       "address: http://h/a/b/a.gif.gif\nfollow: no (not in include list)\ntype: Image\nlocal name: \n"},
      {"no extension is a page", 1, "dir/",
       "address: http://h/a/b/dir/\nfollow: yes\ntype: None\nlocal name: h.htm\n"},
      {"script", 9, "script.js",
       "address: http://h/a/b/script.js\nfollow: yes\ntype: Java\nlocal name: script.js\n"},
      {"other type", 1, "movie.swf",
       "address: http://h/a/b/movie.swf\nfollow: no (type switched off)\ntype: Other\nlocal name: \n"},
      {"a port makes a name without a colon", 2, "http://k:81/",
       "address: http://k:81/\nfollow: yes\ntype: None\nlocal name: k_81.htm\n"},
      {"escapes are not kept in names", 1, "my%20page.htm",
       "address: http://h/a/b/my%20page.htm\nfollow: yes\ntype: Html\nlocal name: my_20page.htm\n"},
      {"run's own file name", 1, "main.htm",
       "address: http://h/a/b/main.htm\nfollow: yes\ntype: Html\nlocal name: main0.htm\n"},
      {"base option", 1, "c.htm",
       "address: http://k/d/c.htm\nfollow: no (foreign host)\ntype: Html\nlocal name: \n", "http://k/d/e.htm"},
      {"name from the map", 1, "known.htm",
       "address: http://h/a/b/known.htm\nfollow: yes\ntype: Html\nlocal name: stored7.htm\n", "", true},
      {"map names are taken", 1, "/index.htm",
       "address: http://h/index.htm\nfollow: yes\ntype: Html\nlocal name: index0.htm\n", "", true},
      {"an update does not take a file left in the copy", 1, "left.htm",
       "address: http://h/a/b/left.htm\nfollow: yes\ntype: Html\nlocal name: left0.htm\n", "", true},
      {"a rebuild does", 1, "left.htm",
       "address: http://h/a/b/left.htm\nfollow: yes\ntype: Html\nlocal name: left.htm\n"},
      {"the start page is known by its name", 1, "x.htm",
       "address: http://h/a/b/x.htm\nfollow: yes\ntype: Html\nlocal name: x.htm\n"},
      // Every entry starts at x.htm and a rebuild gives each its own record.
      {"start pages' names are taken", 1, "/x.htm",
       "address: http://h/x.htm\nfollow: yes\ntype: Html\nlocal name: x0123456789.htm\n"},
      {"entry typed without http://", 10, "c.htm",
       "address: http://h/a/b/c.htm\nfollow: yes\ntype: Html\nlocal name: c.htm\n"},
      {"entry typed without http://, foreign link", 10, "http://k/a.htm",
       "address: http://k/a.htm\nfollow: no (foreign host)\ntype: Html\nlocal name: \n"},
      {"link of the longest length", 2, long_link,
       "address: " + long_link + "\nfollow: yes\ntype: None\nlocal name: c.htm\n"},
      {"resolved path too long to keep whole", 1, "/" + std::string(1010, 'd') + "/c.htm",
       "address: \nfollow: no (address too long to keep whole)\ntype: None\nlocal name: \n"},
      {"link too long to follow", 1, "r/" + std::string(1092, 'x') + ".htm",
       "address: \nfollow: no (longer than 1024 characters)\ntype: None\nlocal name: \n"},
      {"control bytes are shown as ?", 1, "c\x1b[2J\x07\x08.htm",
       "address: http://h/a/b/c?[2J??.htm\nfollow: yes\ntype: Html\nlocal name: c__2J__.htm\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The scanner here runs without robots.txt, and "h" is no host to ask.
    std::vector<std::string> words = {"check-link", project_, std::to_string(c.entry), c.link, "--offline"};
    if (!c.base.empty()) words.insert(words.end(), {"--base", c.base});
    // With the map the row is an update, and without it a rebuild. That is why left.htm becomes
    // left0.htm in one row and keeps its name in the other.
    if (c.map) words.insert(words.end(), {"--map", map_});
    const Outcome o = Run(words);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.want);
    // The scanner is held against the expected text and not against what the program printed, so a
    // wrong answer from check-link can't shift the scanner's check.
    ExpectScannerAgrees(project_, c.entry, c.link, c.base, c.map ? map_ : "", c.want);
  }
}

// Where the link stands (a tag, CSS) decides whether it is a requisite of
// the page; check-link says which rule follows it.
TEST_F(CheckLink, ExplainsTheRequisiteRules) {
  struct Case {
    const char* what;
    int entry;
    std::vector<std::string> where;
    std::string link;
    std::string want;
  };
  // Entry 1 has every switch off, so a stylesheet or font followed there is followed as a
  // requisite. The stylesheet's query stays in the address but not in the name: theme.css?2022.1
  // is stored as theme.css. The image row uses entry 5, which has images switched on.
  const Case cases[] = {
      {"stylesheet with a version query", 1, {"--tag", "link rel=stylesheet"}, "theme.css?2022.1",
       "address: http://h/a/b/theme.css?2022.1\nfollow: yes (stylesheet of the page, its query part of the "
       "address)\ntype: Style\nlocal name: theme.css\n"},
      {"navigation link with a query", 1, {"--tag", "LINK REL=\"next\""}, "n.htm?x=1",
       "address: \nfollow: no (has parameters or query)\ntype: None\nlocal name: \n"},
      {"font in CSS", 1, {"--css"}, "f/a.woff2",
       "address: http://h/a/b/f/a.woff2\nfollow: yes (font of the page)\ntype: Font\nlocal name: a.woff2\n"},
      {"image of a srcset", 5, {"--tag", "img srcset"}, "p.gif",
       "address: http://h/a/b/p.gif\nfollow: yes (image of the page)\ntype: Image\nlocal name: p.gif\n"},
      {"a page link", 1, {"--tag", "a"}, "about",
       "address: http://h/a/b/about\nfollow: yes\ntype: None\nlocal name: about.html\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words = {"check-link", project_, std::to_string(c.entry), c.link, "--offline"};
    words.insert(words.end(), c.where.begin(), c.where.end());
    // These rows check the printed answer alone, as ExpectScannerAgrees can only build an A tag.
    const Outcome o = Run(words);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, c.want);
  }
}

TEST_F(CheckLink, RefusesBadInput) {
  // The length is given because the bytes contain zeros; built from the literal alone, the string
  // would end after its first byte.
  std::ofstream(dir_ + "/bad.bin", std::ios::binary) << std::string("\x05\x00\x03\x00", 4);
  // The numbers 0 and 11 lie just outside the ten entries. The other rows cover a wrong count of
  // words, an unknown option, an option without its value, files that can't be read as what they
  // are given for, a tag without links, and --tag together with --css.
  const std::vector<std::vector<std::string>> cases = {
      {"check-link", project_, "0", "c.htm"},
      {"check-link", project_, "11", "c.htm"},
      {"check-link", project_, "one", "c.htm"},
      {"check-link", project_, "1"},
      {"check-link", project_, "1", "c.htm", "extra"},
      {"check-link", project_, "1", "c.htm", "--bogus"},
      {"check-link", project_, "1", "c.htm", "--base"},
      {"check-link", dir_ + "/missing.ORV", "1", "c.htm"},
      {"check-link", map_, "1", "c.htm"},
      {"check-link", project_, "1", "c.htm", "--map", dir_ + "/none.bin"},
      {"check-link", project_, "1", "c.htm", "--map", dir_ + "/bad.bin"},
      {"check-link", project_, "1", "c.htm", "--tag", "p class=x"},
      {"check-link", project_, "1", "c.htm", "--tag", "img", "--css"},
  };
  for (const auto& words : cases) {
    SCOPED_TRACE(words.back());
    const Outcome o = Run(words);
    EXPECT_EQ(o.status, 2);
    // Nothing may appear on standard output when the input is refused, so a script reading the
    // answer doesn't take an error text for one.
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
}  // namespace orv
