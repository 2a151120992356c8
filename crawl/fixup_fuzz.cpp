// Random bytes as a page or stylesheet of a copy: the fix-up must neither
// crash nor grow the file without bound, and a file it does not rewrite must
// keep every byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "crawl/crawl_state.h"
#include "crawl/fixup.h"
#include "tests/support/fuzz_scratch.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, got);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orv;
  const std::string& dir = test::FuzzScratchDir("orv-fixup-fuzz");
  const FixupKind kind = size > 0 && (data[0] & 1) != 0 ? FixupKind::kStylesheet : FixupKind::kPage;
  static const FailedTargets kFailed = {{"a.htm", "http://site.test/a.htm"},
                                        {"b c.png", "http://site.test/b c.png?x=1&y=\"2\"<>"},
                                        {"x", "http://site.test/x"}};
  const std::string path = JoinPath(dir, "p.htm");
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  const FixupFileResult result = FixupFile(dir, "p.htm", kind, kFailed);
  if (!result.read) std::abort();
  const std::string output = ReadAll(path);
  if (!result.written && output != input) std::abort();
  // Each link grows by at most its address escaped (six bytes for one).
  if (output.size() > size + static_cast<std::size_t>(result.links) * 6 * kMapAddressCapacity) std::abort();
  ::unlink(path.c_str());
  return 0;
}
