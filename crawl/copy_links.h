#pragma once
// The tags and attributes of a copy's pages whose values the rewriter
// writes links into (a BASE aside): what the copy checker reads and the
// fix-up after a run rewrites. A META's CONTENT counts only with
// http-equiv="refresh"; any tag's STYLE attribute and a STYLE element's
// text hold CSS besides.
#include <array>
#include <cstdint>
#include <string_view>

namespace orv {

enum class CopyLinkKind : uint8_t { kLink, kSrcset, kRefresh };
struct CopyLinkAttribute {
  std::string_view name;
  std::string_view fallback = {};
  CopyLinkKind kind = CopyLinkKind::kLink;
};
struct CopyTagLinks {
  std::string_view tag;
  std::array<CopyLinkAttribute, 4> attributes;
};

inline constexpr CopyTagLinks kCopyTagLinks[] = {
    {"A", {CopyLinkAttribute{"HREF"}}},
    {"AREA", {CopyLinkAttribute{"HREF"}}},
    {"LINK", {CopyLinkAttribute{"HREF"}}},
    {"FRAME", {CopyLinkAttribute{"SRC"}}},
    {"IFRAME", {CopyLinkAttribute{"SRC"}}},
    {"BODY", {CopyLinkAttribute{"BACKGROUND"}}},
    {"TD", {CopyLinkAttribute{"BACKGROUND"}}},
    {"TH", {CopyLinkAttribute{"BACKGROUND"}}},
    {"TR", {CopyLinkAttribute{"BACKGROUND"}}},
    {"TABLE", {CopyLinkAttribute{"BACKGROUND"}}},
    {"INPUT", {CopyLinkAttribute{"SRC"}}},
    {"APPLET", {CopyLinkAttribute{"CODEBASE"}}},
    {"SCRIPT", {CopyLinkAttribute{"SRC", "URL"}}},
    {"EMBED", {CopyLinkAttribute{"SRC"}}},
    {"BGSOUND", {CopyLinkAttribute{"SRC"}}},
    {"IMG",
     {CopyLinkAttribute{"SRC", "DYNSRC"}, CopyLinkAttribute{"SRCSET", {}, CopyLinkKind::kSrcset}, CopyLinkAttribute{"DATA-SRC"},
      CopyLinkAttribute{"DATA-SRCSET", {}, CopyLinkKind::kSrcset}}},
    {"SOURCE",
     {CopyLinkAttribute{"SRC"}, CopyLinkAttribute{"SRCSET", {}, CopyLinkKind::kSrcset}, CopyLinkAttribute{"DATA-SRC"},
      CopyLinkAttribute{"DATA-SRCSET", {}, CopyLinkKind::kSrcset}}},
    {"VIDEO", {CopyLinkAttribute{"SRC"}, CopyLinkAttribute{"POSTER"}}},
    {"AUDIO", {CopyLinkAttribute{"SRC"}}},
    {"TRACK", {CopyLinkAttribute{"SRC"}}},
    {"OBJECT", {CopyLinkAttribute{"DATA"}}},
    {"META", {CopyLinkAttribute{"CONTENT", {}, CopyLinkKind::kRefresh}}},
};

}  // namespace orv
