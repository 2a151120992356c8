#include "crawl/link_decision.h"

#include <utility>

#include "base/ptr_list.h"
#include "base/texts.h"
#include "base/paths.h"
#include "crawl/html_value.h"
#include "crawl/local_name.h"
#include "crawl/run_context.h"
#include "url/url_split.h"

namespace orv {
namespace {

LinkReason FromFilter(FilterReason reason) {
  switch (reason) {
    case FilterReason::kFollowed: return LinkReason::kFollowed;
    case FilterReason::kForeignHost: return LinkReason::kForeignHost;
    case FilterReason::kOutsideDirectory: return LinkReason::kOutsideDirectory;
    case FilterReason::kTypeOff: return LinkReason::kTypeOff;
    case FilterReason::kNotIncluded: return LinkReason::kNotIncluded;
    case FilterReason::kExcluded: return LinkReason::kExcluded;
  }
  return LinkReason::kFollowed;
}

// The base a BASE tag's HREF sets: a relative one resolved against the
// page's own address, as browsers resolve it; an empty one gives the page's
// address back; any other text as it stands.
std::string BaseHref(std::string_view page, std::string_view href, UrlSchemes schemes) {
  if (href.empty() || UrlIsWebAddress(href, schemes)) return std::string(href);
  const std::string link = UrlCutFragment(href);
  if (!UrlIsPlainRelative(link) && !UrlIsNetworkPath(link)) return std::string(href);
  return UrlResolve(link, page, kMapAddressCapacity);
}

}  // namespace

std::size_t FormBytes(const LinkForms& forms) {
  std::size_t bytes = forms.links.capacity() * sizeof(LinkForm);
  for (const LinkForm& form : forms.links) {
    const LinkVerdict& v = form.verdict;
    bytes += form.value.capacity() + form.path.capacity() + v.link.capacity() + v.resolved.capacity() +
             v.absolute.capacity();
  }
  return bytes;
}

std::string_view LinkWithoutSpace(std::string_view value, std::size_t* lead) {
  std::size_t begin = 0;
  while (begin < value.size() && IsHtmlSpace(value[begin])) ++begin;
  std::size_t end = value.size();
  while (end > begin && IsHtmlSpace(value[end - 1])) --end;
  *lead = begin;
  return value.substr(begin, end - begin);
}

std::optional<std::string> WrittenLink(const RunContext& run, const LinkVerdict& verdict,
                                       const UrlMapRecord* record, std::string_view own_name) {
  const bool offline = run.project.Options.OfflineLinks;
  // A resource whose fetch failed in this run has no file: its address serves.
  if (record != nullptr && offline && !run.links.failed.empty() && HasFailed(run.links, record->local_name)) {
    record = nullptr;
  }
  if (record != nullptr) {
    // A mapped-back link is that local name already.
    if (verdict.mapped_back) return std::nullopt;
    return record->local_name;
  }
  if (!offline) return std::nullopt;
  // A BASE left pointing at an address would send the page's local names
  // there too: it points at the page itself.
  if (verdict.base_tag && !own_name.empty() && !verdict.link.empty()) {
    if (verdict.link == own_name) return std::nullopt;
    return std::string(own_name);
  }
  // Empty: the link's form is no address the copy can name (another scheme,
  // a fragment alone, a value read in part): it stays.
  const std::string& online = verdict.resolved.empty() ? verdict.absolute : verdict.resolved;
  if (online.empty() || online == verdict.link) return std::nullopt;
  return online;
}

const UrlMapRecord* RecordInCopy(const RunContext& run, const LinkVerdict& verdict) {
  if (!verdict.follow) return nullptr;
  const UrlMapRecord* record = ListGet(run.map.records, verdict.record);
  if (record == nullptr || HasFailed(run.links, record->local_name)) return nullptr;
  // Visited: pushed or fetched in this run. Otherwise the file of an
  // earlier run counts: the record came from the map file of that run (an
  // update) and a regular file stands under its name. A file under a name
  // this run gave afresh is some other resource's, or a leftover.
  if (record->visited) return record;
  if (verdict.record >= run.loaded_records) return nullptr;
  return KindOf(JoinPath(run.project.LocalDir, record->local_name)) == PathKind::kRegular ? record : nullptr;
}

std::string LinkFollowText(const LinkVerdict& verdict) {
  if (!verdict.follow || !verdict.requisite) return "";
  std::string text;
  switch (verdict.type) {
    case ResourceType::Style: text = "stylesheet of the page"; break;
    case ResourceType::Font: text = "font of the page"; break;
    case ResourceType::Image: text = "image of the page"; break;
    case ResourceType::Java: text = "script of the page"; break;
    case ResourceType::Audio:
    case ResourceType::Video: text = "media of the page"; break;
    default: text = "requisite of the page"; break;
  }
  if (verdict.with_query) text += ", its query part of the address";
  return text;
}

const char* LinkReasonText(LinkReason reason) {
  switch (reason) {
    case LinkReason::kFollowed: return "";
    case LinkReason::kNotWebLink: return "not a web address or relative link";
    case LinkReason::kParamsOrQuery: return "has parameters or query";
    case LinkReason::kTooLong: return "longer than 1024 characters";
    case LinkReason::kUnfinished: return "cut by the end of a tag piece";
    case LinkReason::kAddressCut: return "address too long to keep whole";
    case LinkReason::kNoEntry: return "no such entry";
    case LinkReason::kForeignHost: return "foreign host";
    case LinkReason::kOutsideDirectory: return "outside the start directory";
    case LinkReason::kTypeOff: return "type switched off";
    case LinkReason::kNotIncluded: return "not in include list";
    case LinkReason::kExcluded: return "in exclude list";
    case LinkReason::kMapFull: return "address map full";
    case LinkReason::kRobots: return "robots.txt";
  }
  return "";
}

LinkBase NewLinkBase(std::string_view page_address) {
  LinkBase base;
  base.page.assign(page_address);
  return base;
}

std::string_view CurrentBase(const LinkBase& base) {
  return base.href.empty() ? std::string_view(base.page) : std::string_view(base.href);
}

bool DecideLinkForm(LinkBase& base, const LinkQuery& query, const Entry* entry, const UrlMap* map,
                    LinkVerdict* verdict, UrlParts* resolved_parts, const MapNameIndex* names, int32_t* named) {
  LinkVerdict& v = *verdict;
  // A link that was not read whole would be fetched and replaced cut short,
  // leaving its tail behind the name: it stays as it is, and a BASE tag so
  // cut sets no base.
  if (query.cut || query.value.size() > kLinkCapacity) {
    v.reason = LinkReason::kTooLong;
    return false;
  }
  if (query.unfinished) {
    v.reason = LinkReason::kUnfinished;
    return false;
  }
  // The fragment goes first, so that a stored "page0.htm#sec" is still known
  // as a local name; it stays in the tag after the replaced name.
  v.link = UrlCutFragment(query.value);
  v.base_tag = query.sets_base;
  std::string_view address = v.link;
  if (query.not_modified && !v.link.empty() && (map != nullptr || names != nullptr)) {
    // A rescanned page holds local names where it had addresses.
    const UrlMapRecord* known = nullptr;
    int32_t found = -1;
    if (map != nullptr) {
      found = FindByLocalName(*map, v.link);
      known = ListGet(map->records, found);
    } else {
      found = FindByLocalName(*names, v.link);
      if (found >= 0) known = names->records[static_cast<std::size_t>(found)];
    }
    if (named != nullptr) *named = found;
    if (known != nullptr) {
      address = known->address;
      v.mapped_back = true;
    }
  }
  const UrlSchemes schemes = query.https ? UrlSchemes::kWithHttps : UrlSchemes::kHttp;
  // A BASE's own link is the base it sets: a relative one is resolved once,
  // against the page, not again against itself.
  std::string base_link;
  if (query.sets_base) {
    const std::string_view href = v.mapped_back ? address : query.value;
    base.href = CopyLimited(BaseHref(base.page, href, schemes), kBaseHrefCapacity);
    if (!href.empty() && base.href != href && !v.mapped_back) {
      base_link = UrlCutFragment(base.href);
      address = base_link;
    }
  }
  if (address.empty() ||
      (!UrlIsWebAddress(address, schemes) && !UrlIsPlainRelative(address) && !UrlIsNetworkPath(address) &&
       !(query.colon_paths && UrlIsRelativeWithColon(address)))) {
    v.reason = LinkReason::kNotWebLink;
    return false;
  }
  // Most links of a page resolve against the same base: it is split once.
  const auto split_base = [&base] {
    const std::string_view current = CurrentBase(base);
    if (!base.split_valid || base.split_of != current) {
      base.split_of.assign(current);
      UrlParse(base.split_of, &base.parts);
      base.split_valid = true;
    }
  };
  // The link is split once: for this test and for its resolution.
  UrlParts link_parts;
  const int link_mask = UrlParse(address, &link_parts);
  if ((link_mask & (kUrlParams | kUrlQuery)) != 0) {
    // A requisite's query is part of its address ("theme.css?2022.1", a
    // cache-busting version); a page link's is not followed.
    const bool query_kept = query.requisites && query.requisite && (link_mask & kUrlParams) == 0;
    if (!query_kept) {
      v.reason = LinkReason::kParamsOrQuery;
      // Where it leads all the same, unless the resolution may have cut it.
      split_base();
      v.absolute = UrlResolveSplit(address, std::move(link_parts), link_mask, base.split_of, base.parts,
                                   kMapAddressCapacity);
      if (v.absolute.size() + 1 >= kMapAddressCapacity || !UrlIsWebAddress(v.absolute, schemes)) v.absolute.clear();
      return false;
    }
    v.with_query = true;
  }
  v.requisite = query.requisites && query.requisite;
  if (entry == nullptr) {
    v.reason = LinkReason::kNoEntry;
    return false;
  }
  split_base();
  v.resolved =
      UrlResolveSplit(address, std::move(link_parts), link_mask, base.split_of, base.parts, kMapAddressCapacity);
  // The resolved address is split once too, for the filter's type test.
  UrlParts& resolved = *resolved_parts;
  UrlParse(v.resolved, &resolved);
  // The split and the resolution cut a part that does not fit its capacity
  // without a word: an address that fills one may be a cut one, which would
  // fetch and name another resource than the link's.
  if (resolved.netloc.size() >= kNetLocCapacity || resolved.path.size() >= kPartPathCapacity ||
      v.resolved.size() + 1 >= kMapAddressCapacity) {
    v.resolved.clear();
    v.reason = LinkReason::kAddressCut;
    return false;
  }
  const FilterResult filter = LinkFilter(*entry, v.resolved, resolved, query.requisites, schemes);
  v.type = filter.type;
  v.is_page = filter.type == ResourceType::None || filter.type == ResourceType::Html;
  if (!filter.follow) {
    v.reason = FromFilter(filter.reason);
    return false;
  }
  v.reason = LinkReason::kFollowed;
  return true;
}

void DecideLinkInMap(LinkVerdict& v, std::string_view path, bool page_name, const UrlMap& map,
                     const RobotsAsk* robots, const LocalNameSet* also_taken) {
  v.record = FindByAddress(map, v.resolved);
  if (const UrlMapRecord* record = ListGet(map.records, v.record)) {
    v.local_name = record->local_name;
    v.push = !record->visited;
  } else {
    if (ListCount(map.records) >= kListLimit) {
      v.reason = LinkReason::kMapFull;
      return;
    }
    // A page gets a name that a browser opens as a page.
    v.local_name = page_name ? MakePageLocalName(map, v.resolved, path, also_taken)
                             : MakeLocalName(map, v.resolved, also_taken);
    v.push = true;
  }
  // Only a fetch needs the host's leave; a resource this run has already
  // fetched is linked to as it is.
  if (v.push && robots != nullptr && robots->allows != nullptr &&
      !robots->allows(robots->user, v.resolved, &v.robots_host)) {
    v.reason = LinkReason::kRobots;
    return;
  }
  v.follow = true;
  v.reason = LinkReason::kFollowed;
}

LinkVerdict DecideLink(LinkBase& base, const LinkQuery& query, const Entry* entry, const UrlMap& map,
                       const RobotsAsk* robots, const LocalNameSet* also_taken) {
  LinkVerdict v;
  UrlParts resolved;
  if (DecideLinkForm(base, query, entry, &map, &v, &resolved)) {
    DecideLinkInMap(v, resolved.path, query.requisites && !query.requisite, map, robots, also_taken);
  }
  return v;
}

}  // namespace orv
