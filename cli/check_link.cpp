// check-link: the link scanner's decision for one link on a page of an entry,
// with the reason when it is not followed.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "crawl/crawl_state.h"
#include "crawl/download_run.h"
#include "crawl/link_decision.h"
#include "crawl/rewrite.h"
#include "crawl/robots_gate.h"
#include "platform/blocking_socket.h"

namespace orv {
namespace {

constexpr const char* kUsage =
    "usage: orvale-cli check-link FILE.ORV ENTRY LINK [--base URL] [--map FILE] [--offline] [--tag TAG | --css]";
// How long check-link waits for a robots.txt.
constexpr int kRobotsTimeoutMs = 30000;

// Asks the host's robots.txt, fetched now, about the one link.
bool AskRobotsNow(void* user, std::string_view address, std::string* host) {
  const auto& fetcher = *static_cast<const RobotsFetcher*>(user);
  RobotsCache cache;
  if (!SockStartup()) return true;
  SockSetFetchTimeout(kRobotsTimeoutMs);
  const bool allowed = RobotsGateAllows(cache, fetcher, address, host);
  SockSetFetchTimeout(0);
  SockCleanup();
  return allowed;
}

// The copy's directory: the one that holds its map file.
std::string CopyDirectory(const std::string& map_path) {
  const std::size_t slash = map_path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : map_path.substr(0, slash);
}

void Line(const char* label, const std::string& value) {
  const std::string line = std::string(label) + ": " + Printable(value) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace

int CmdCheckLink(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args,
                    {{"--base", true}, {"--map", true}, {"--offline", false}, {"--tag", true}, {"--css", false}},
                    opts, error)) {
    return CliBadInput(error);
  }
  if (opts.positional.size() != 3) return CliBadInput(kUsage);
  std::unique_ptr<Project> project = NewProject();
  if (!LoadProjectForCli(opts.positional[0], *project, error)) return CliBadInput(error);
  int64_t number = 0;
  const int32_t count = ListCount(project->Entries);
  if (!ParseNumber(opts.positional[1], 1, count < 1 ? 1 : count, number) || count < 1) {
    return CliBadInput("no entry " + opts.positional[1] + " in " + opts.positional[0] + " (it has " +
                       std::to_string(count) + ")");
  }

  // The map as the run has it when it scans a page: the previous run's
  // records with their visits forgotten and the files of its copy taken (an
  // update), then every entry's start address in entry order.
  UrlMap map = NewUrlMap();
  RunMode mode = RunMode::kRebuild;
  if (const auto found = opts.values.find("--map"); found != opts.values.end()) {
    bool intact = false;
    if (!LoadUrlMap(map, found->second, &intact)) return CliBadInput("cannot read map file " + found->second);
    if (!intact) return CliBadInput("map file " + found->second + " is damaged");
    ClearVisited(map);
    map.occupied_dir = CopyDirectory(found->second);
    mode = RunMode::kUpdate;
  }
  for (int32_t i = 0; i < count; ++i) SeedEntry(*ListGet(project->Entries, i), map, mode, project->Options.Https);
  const Entry& entry = *ListGet(project->Entries, static_cast<int32_t>(number - 1));

  const auto base = opts.values.find("--base");
  LinkBase link_base = NewLinkBase(base != opts.values.end() ? base->second : entry.Url);
  LinkQuery query;
  std::size_t lead = 0;
  query.value = project->Options.OfflineLinks ? LinkWithoutSpace(opts.positional[2], &lead) : opts.positional[2];
  query.requisites = project->Options.Requisites;
  query.https = project->Options.Https;
  query.colon_paths = project->Options.OfflineLinks;
  // Where the link stands: in a tag (its text, "img srcset=..."), in CSS,
  // or, by default, in an A tag's HREF.
  const auto tag = opts.values.find("--tag");
  if (tag != opts.values.end() && opts.Has("--css")) return CliBadInput(kUsage);
  if (tag != opts.values.end()) {
    bool requisite = false;
    if (!TagLinkRole(tag->second, query.requisites, &requisite)) {
      return CliBadInput("the scanner reads no link from tag " + tag->second);
    }
    query.requisite = requisite;
  } else if (opts.Has("--css")) {
    query.requisite = true;
  }
  // robots.txt is asked as the run would ask it, unless the project does not
  // use it or the answer must come from the files alone.
  Preferences prefs;
  std::string prefs_path;
  const bool ask_robots = project->Options.Robots && !opts.Has("--offline");
  if (ask_robots && !LoadCliPrefs(args, prefs, prefs_path, error)) return CliBadInput(error);
  RobotsFetcher fetcher{&prefs, nullptr, nullptr};
  const RobotsAsk robots{&AskRobotsNow, &fetcher};
  const LinkVerdict v = DecideLink(link_base, query, &entry, map, ask_robots ? &robots : nullptr);

  Line("address", v.resolved);
  if (v.follow) {
    const std::string why = LinkFollowText(v);
    Line("follow", why.empty() ? "yes" : "yes (" + why + ")");
  } else {
    std::string why = LinkReasonText(v.reason);
    if (v.reason == LinkReason::kRobots) why += " of " + v.robots_host;
    Line("follow", "no (" + why + ")");
  }
  Line("type", ResourceTypeName(v.type));
  Line("local name", v.local_name);
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace orv
