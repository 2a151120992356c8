// Feeds arbitrary bytes to the reply header readers as a received header.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const int code = orv::HttpStatusCode(reply);
  if (code < 0 || code > 999) std::abort();
  // The first input byte doubles as the output size, which therefore runs from 0 to 255.
  const std::size_t out_size = size > 0 ? data[0] : 0;
  for (const char* name : {"Content-Length", "Location", "content-length", "", "X-Fold", "HTTP/1.0 200 OK"}) {
    // Old text in the output shows whether a failed search clears it.
    std::string value = "stale";
    const bool found = orv::HttpFindHeader(&value, out_size, name, reply);
    if (!found && !value.empty()) std::abort();
    // The size includes one place for a terminator: 5 allows 4 characters.
    if (out_size > 0 && value.size() > out_size - 1) std::abort();
    if (value.size() >= orv::kFieldValueCapacity) std::abort();
    if (value.find('\r') != std::string::npos) std::abort();
  }
  std::string big;
  // A size above the capacity shows that the capacity bounds the value by itself.
  orv::HttpFindHeader(&big, orv::kFieldValueCapacity + 100, "Location", reply);
  if (big.size() >= orv::kFieldValueCapacity) std::abort();
  return 0;
}
