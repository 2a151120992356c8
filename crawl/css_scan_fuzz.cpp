// Random bytes as a stylesheet, fed in pieces whose sizes the first byte
// picks: the scanner must neither crash nor hold back more than its capacity,
// every link left alone must come out byte for byte, and the pieces must not
// change what is found or written.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "crawl/css_scan.h"

namespace {

struct Outcome {
  std::string out;
  std::string links;  // each link after a mark: '@' for an @import's, '|' else
  std::string names;  // the names written in their place
  int32_t count = 0;
};

Outcome Scan(std::string_view css, std::size_t piece, bool rename) {
  using namespace orv;
  Outcome result;
  const CssLinkFn on_link = [&](const CssLink& link) -> std::optional<std::string> {
    if (link.link.empty() || link.link.size() > kLinkCapacity) std::abort();
    result.links += link.is_import ? '@' : '|';
    result.links.append(link.link);
    if (!rename) return std::nullopt;
    // Names with the bytes an escape must take care of.
    std::string name = "n (\"'\\<&>)" + std::to_string(result.links.size());
    result.names += link.is_import ? '@' : '|';
    result.names += name;
    return name;
  };
  CssScanner scanner;
  for (std::size_t from = 0; from < css.size(); from += piece) {
    CssScanFeed(scanner, css.substr(from, piece), on_link, result.out);
    if (scanner.held.size() > kCssHeldCapacity || scanner.decoded.size() > kLinkCapacity) std::abort();
  }
  CssScanFinish(scanner, on_link, result.out);
  result.count = scanner.links;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 17;
  const std::string_view css(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Outcome whole = Scan(css, css.size() + 1, false);
  if (whole.out != css) std::abort();
  const Outcome pieces = Scan(css, piece, false);
  if (pieces.out != whole.out || pieces.links != whole.links) std::abort();

  // Renamed, the output differs only where links stood, and reading it again
  // finds as many links, each the name written in its place.
  const Outcome renamed = Scan(css, piece, true);
  if (renamed.count != whole.count || renamed.links != whole.links) std::abort();
  if (renamed.out != Scan(css, css.size() + 1, true).out) std::abort();
  const Outcome again = Scan(renamed.out, piece, false);
  if (again.count != renamed.count || again.links != renamed.names) std::abort();
  return 0;
}
