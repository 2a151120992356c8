// check-link: the link scanner's decision for one link on a page of an entry,
// with the reason when it is not followed.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "crawl/crawl_state.h"
#include "crawl/download_run.h"
#include "crawl/link_decision.h"

namespace orv {
namespace {

constexpr const char* kUsage =
    "usage: orvale-cli check-link FILE.ORV ENTRY LINK [--base URL] [--map FILE]";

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
  if (!ParseOptions(args.args, {{"--base", true}, {"--map", true}}, opts, error)) return CliBadInput(error);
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
  for (int32_t i = 0; i < count; ++i) SeedEntry(*ListGet(project->Entries, i), map, mode);
  const Entry& entry = *ListGet(project->Entries, static_cast<int32_t>(number - 1));

  const auto base = opts.values.find("--base");
  LinkBase link_base = NewLinkBase(base != opts.values.end() ? base->second : entry.Url);
  LinkQuery query;
  query.value = opts.positional[2];
  const LinkVerdict v = DecideLink(link_base, query, &entry, map);

  Line("address", v.resolved);
  if (v.follow) {
    Line("follow", "yes");
  } else {
    Line("follow", std::string("no (") + LinkReasonText(v.reason) + ")");
  }
  Line("type", ResourceTypeName(v.type));
  Line("local name", v.local_name);
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace orv
