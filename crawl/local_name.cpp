#include "crawl/local_name.h"

#include <cstring>

#include "base/paths.h"
#include "base/texts.h"
#include "platform/files.h"
#include "url/url_resolve.h"

namespace orv {
namespace {

// A local name is one file name on the common file systems.
inline constexpr std::size_t kLocalNameMaxBytes = 255;
// Room kept for "~" and a counter when accumulated digits no longer fit.
inline constexpr std::size_t kCounterRoom = 11;

bool IsNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("-_.~!$()+,;=@", c) != nullptr);
}

// Every byte that a browser or a file system would read specially becomes "_",
// so the name opens its file when used as a relative link.
void MapToNameBytes(std::string& name) {
  for (char& c : name) {
    if (!IsNameByte(static_cast<unsigned char>(c))) c = '_';
  }
  if (name == "." || name == "..") name.assign(name.size(), '_');
}

// Splits at the last "." (the extension keeps its dot). An extension that
// leaves no room for a base and a counter counts as part of the base.
void SplitExtension(std::string_view name, std::string_view* base, std::string_view* extension) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot + kCounterRoom + 1 > kLocalNameMaxBytes) {
    dot = name.size();
  }
  *base = name.substr(0, dot);
  *extension = name.substr(dot);
}

// Shortens the base so that base + extension fits, keeping the extension.
std::string FitName(std::string_view name) {
  if (name.size() <= kLocalNameMaxBytes) return std::string(name);
  std::string_view base, extension;
  SplitExtension(name, &base, &extension);
  return std::string(base.substr(0, kLocalNameMaxBytes - extension.size())).append(extension);
}

bool IsTaken(const UrlMap& map, std::string_view name, const LocalNameSet* also_taken) {
  if (IsRunFileName(name) || FindByLocalName(map, name) >= 0) return true;
  if (also_taken != nullptr && also_taken->contains(name)) return true;
  if (map.occupied_dir.empty()) return false;
  // Only a name seen there counts: a failing look-up must not make every name taken.
  return KindOf(JoinPath(map.occupied_dir, name)) != PathKind::kMissing;
}

// The name before it is made unique.
std::string BareLocalName(std::string_view address) {
  // The path's last segment, whole: a cut here would lose the extension that
  // tells the browser how to open the file, so FitName shortens it instead.
  // The address is split whole only when the name comes from its host.
  const std::string_view path = UrlParsePath(address);
  const std::size_t slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.empty()) {
    UrlParts parts;
    UrlParse(address, &parts);
    name = parts.netloc;
    for (char& c : name) {
      if (c == '.') c = '_';
    }
    name += ".htm";
  }
  MapToNameBytes(name);
  return name;
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

}  // namespace

std::string MakeLocalName(const UrlMap& map, std::string_view address, const LocalNameSet* also_taken) {
  std::string name = FitName(BareLocalName(address));
  MakeNameUnique(map, name, also_taken);
  return name;
}

std::string MakePageLocalName(const UrlMap& map, std::string_view address, std::string_view path,
                              const LocalNameSet* also_taken) {
  static constexpr std::string_view kServerPages[] = {"php", "aspx", "jsp", "cgi", "pl", "cfm"};
  std::string name = BareLocalName(address);
  const std::string_view extension = UrlPathExtensionView(path);
  bool server_page = extension.empty();
  for (const std::string_view known : kServerPages) server_page = server_page || EqualsNoCase(extension, known);
  if (server_page && !EndsWithNoCase(name, ".htm") && !EndsWithNoCase(name, ".html")) name += ".html";
  name = FitName(name);
  MakeNameUnique(map, name, also_taken);
  return name;
}

void MakeNameUnique(const UrlMap& map, std::string& name, const LocalNameSet* also_taken) {
  if (!IsTaken(map, name, also_taken)) return;
  std::string_view base_view, extension_view;
  SplitExtension(name, &base_view, &extension_view);
  const std::string base(base_view), extension(extension_view);
  // Each pass appends the next counter to the previous pass's name:
  // index.htm, index0.htm, index01.htm, index012.htm ...
  std::string digits;
  for (uint32_t counter = 0;; ++counter) {
    const std::string number = std::to_string(counter);
    if (digits.size() + number.size() + extension.size() + 1 <= kLocalNameMaxBytes) {
      digits += number;
      const std::size_t room = kLocalNameMaxBytes - digits.size() - extension.size();
      name = base.substr(0, room) + digits + extension;
    } else {
      // The digits no longer fit: a plain counter, which gives a new name on
      // every pass, so the loop ends once the map's few thousand names are passed.
      const std::size_t room = kLocalNameMaxBytes - kCounterRoom - extension.size();
      name = base.substr(0, room) + "~" + number + extension;
    }
    if (!IsTaken(map, name, also_taken)) return;
  }
}

}  // namespace orv
