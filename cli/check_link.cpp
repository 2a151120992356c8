// check-link: judges one link the way the link scanner does for a page of an
// entry, and says why a link is or is not followed.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "crawl/crawl_state.h"
#include "crawl/filters.h"
#include "crawl/local_name.h"
#include "crawl/rewrite.h"
#include "url/url_resolve.h"
#include "url/url_split.h"

namespace orv {
namespace {

constexpr const char* kUsage =
    "usage: orvale-cli check-link FILE.ORV ENTRY LINK [--base URL] [--map FILE]";

const char* ReasonText(FilterReason reason) {
  switch (reason) {
    case FilterReason::kFollowed: return "";
    case FilterReason::kForeignHost: return "foreign host";
    case FilterReason::kOutsideDirectory: return "outside the start directory";
    case FilterReason::kTypeOff: return "type switched off";
    case FilterReason::kNotIncluded: return "not in include list";
    case FilterReason::kExcluded: return "in exclude list";
  }
  return "";
}

struct Verdict {
  std::string address;
  std::string refusal;  // empty when the link is followed
  ResourceType type = ResourceType::None;
  std::string local_name;
};

// The scanner's steps for one link value of a tag on a page at `base`.
Verdict Judge(const Entry& entry, const UrlMap& map, std::string_view value, std::string_view base) {
  Verdict v;
  const std::string link = UrlCutFragment(CopyLimited(value, kLinkCapacity));
  if (link.empty() || (UrlIsWebAddress(link) == 0 && UrlIsPlainRelative(link) == 0)) {
    v.refusal = "not a web address or relative link";
    return v;
  }
  if ((UrlParse(link, nullptr) & (kUrlParams | kUrlQuery)) != 0) {
    v.refusal = "has parameters or query";
    return v;
  }
  v.address = UrlResolve(link, base, kMapAddressCapacity);
  const FilterResult filter = LinkFilter(entry, v.address);
  v.type = filter.type;
  if (!filter.follow) {
    v.refusal = ReasonText(filter.reason);
    return v;
  }
  const int32_t known = FindByAddress(map, v.address);
  v.local_name = known >= 0 ? map.records.items[static_cast<std::size_t>(known)]->local_name
                            : MakeLocalName(map, v.address);
  return v;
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
  const Entry& entry = *ListGet(project->Entries, static_cast<int32_t>(number - 1));

  UrlMap map = NewUrlMap();
  if (const auto found = opts.values.find("--map"); found != opts.values.end()) {
    bool intact = false;
    if (!LoadUrlMap(map, found->second, &intact)) return CliBadInput("cannot read map file " + found->second);
    if (!intact) return CliBadInput("map file " + found->second + " is damaged");
  }
  const auto base = opts.values.find("--base");
  const Verdict v = Judge(entry, map, opts.positional[2], base != opts.values.end() ? base->second : entry.Url);

  std::printf("address: %s\n", v.address.c_str());
  if (v.refusal.empty()) {
    std::printf("follow: yes\n");
  } else {
    std::printf("follow: no (%s)\n", v.refusal.c_str());
  }
  std::printf("type: %s\n", ResourceTypeName(v.type));
  std::printf("local name: %s\n", v.local_name.c_str());
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace orv
