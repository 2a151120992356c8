#pragma once
// Shared set-up of the end-to-end tests: the fixture site served by nginx on
// two loopback ports (the second stands for another host), a project file and
// a preferences file in a temp dir, and orvale-cli run as a child process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "model/preferences.h"
#include "model/preferences_file.h"
#include "model/project.h"
#include "model/project_file.h"
#include "tests/support/web_server.h"

namespace orv::e2e {

inline constexpr int kCliTimeoutMs = 60000;
inline constexpr int64_t kServerAgeSeconds = 10 * 86400;

struct Site {
  test::TempDir temp;
  test::WebServer server;
  std::string www;  // served copy of tests/fixtures/site
  std::string project_path, prefs_path;
  Preferences prefs;
  std::string skipped;  // set when Start() returned false for want of nginx

  // Starts the server and copies the fixture into place, every served file
  // ten days old; `main_extra` goes into the main host's server block. False
  // (with a test failure) when it cannot.
  bool Start(const std::string& main_extra = "") {
    www = temp.path + "/www";
    const std::string fixture = test::SourceDir() + "/tests/fixtures/site";
    std::string main_conf, other_conf;
    if (!test::ReadFile(fixture + "/main.conf", main_conf) || !test::ReadFile(fixture + "/other.conf", other_conf)) {
      ADD_FAILURE() << "fixture site missing under " << fixture;
      return false;
    }
    server = test::StartWebServer({{www + "/main", main_conf + main_extra}, {www + "/other", other_conf}});
    if (server.kind == test::ServerKind::kPython) {
      // The fallback has no redirects, rate limits or second host.
      skipped = "these runs need nginx (scripts/setup.sh installs it)";
      return false;
    }
    if (server.kind != test::ServerKind::kNginx) {
      ADD_FAILURE() << "the web server did not start: " << server.error;
      return false;
    }
    if (!test::CopyTree(fixture, www, server.ports) || !test::SetMtimesBack(www, kServerAgeSeconds)) {
      ADD_FAILURE() << "cannot copy the fixture site";
      return false;
    }
    project_path = temp.path + "/site.ORV";
    prefs_path = temp.path + "/prefs.cfg";
    SetPreferenceDefaults(prefs);
    prefs.DownloadDir = temp.path + "/copy";
    prefs.MinDiskSpace = 0;
    prefs.MaxRetries = 1;
    return WritePrefs();
  }
  bool WritePrefs() { return WritePreferencesFile(prefs, prefs_path); }

  std::string Address(std::size_t host, const std::string& path) const { return test::Url(server, host, path); }
  std::string LocalDir() const { return prefs.DownloadDir + "/site"; }
  std::string Local(const std::string& name) const { return LocalDir() + "/" + name; }
  // Local name of a host's root page ("127_0_0_1_PORT.htm": no colon, so
  // that the name opens as a relative link).
  std::string RootName(std::size_t host) const {
    return "127_0_0_1_" + std::to_string(server.ports[host]) + ".htm";
  }

  test::ChildResult Cli(const std::vector<std::string>& words) const {
    std::vector<std::string> argv = {test::BuildDir() + "/orvale-cli", "--prefs", prefs_path};
    argv.insert(argv.end(), words.begin(), words.end());
    return test::RunChild(argv, temp.path, kCliTimeoutMs);
  }
  std::vector<std::string> CliArgv(const std::vector<std::string>& words) const {
    std::vector<std::string> argv = {test::BuildDir() + "/orvale-cli", "--prefs", prefs_path};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
  }
};

struct EntrySpec {
  std::string url;
  uint8_t levels = 10;
  uint8_t enabled = 1;
  std::string description;
};

inline bool WriteProject(const std::string& path, const std::vector<EntrySpec>& specs, int16_t days_update = 10) {
  std::unique_ptr<Project> project = NewProject();
  project->DaysUpdate = days_update;
  project->Options.Robots = false;  // the classic copy asks for no robots.txt
  project->Options.OfflineLinks = false;  // links as the classic copy leaves them
  project->Options.ShortestLevels = false;
  for (const EntrySpec& spec : specs) {
    auto entry = std::make_unique<Entry>();
    entry->Url = spec.url;
    entry->MaxLevels = spec.levels;
    entry->Enabled = spec.enabled;
    entry->Description = spec.description;
    entry->Images = 1;
    ListAppend(project->Entries, std::move(entry));
  }
  return WriteProjectFile(path, *project);
}

// The last line of a text (without its line end).
inline std::string LastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

// Access log lines since `from`. nginx writes a line as it finishes a
// request, which may be just after the client has its bytes: wait (bounded)
// until the log stops growing.
inline std::vector<std::string> LogSince(const test::WebServer& server, std::size_t from) {
  std::vector<std::string> lines = test::AccessLog(server);
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> again = test::AccessLog(server);
    if (again.size() == lines.size()) break;
    lines = std::move(again);
  }
  if (from >= lines.size()) return {};
  return std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end());
}

// Every file a rebuild of the fixture site's start page leaves in the copy.
inline std::set<std::string> MainSiteFiles(const Site& site) {
  std::set<std::string> files = {"main.htm", "file.bin", "index.htm", "about.htm", "guide.htm", "faq.htm",
                                 site.RootName(0), "diagram.gif", "frames.htm", "left.htm", "right.htm",
                                 "inner.htm", "moved.htm", "based.htm", "area.htm", "bg.gif", "logo.gif",
                                 "photo.jpg", "table.gif", "cell.gif", "button.gif"};
  for (int i = 1; i <= 24; ++i) {
    files.insert("page" + std::to_string(i) + ".htm");
    if (i % 3 == 0) files.insert("pic" + std::to_string(i) + ".gif");
  }
  return files;
}

}  // namespace orv::e2e
