#pragma once
// One HTTP/1.0 fetch into a local file: completion, proxy, redirects, Basic
// credentials after a 401, If-Modified-Since.
#include <cstdint>
#include <string>

#include "net/stamp.h"
#include "net/transfer_status.h"

namespace orv {

inline constexpr int kFetchFailed = 0;
inline constexpr int kFetchStored = 1;
inline constexpr int kFetchNotModified = 304;

struct HttpRequest {
  std::string address;
  std::string current_address;  // written: the address last requested
  std::string local_file_path;
  std::string user_name;
  std::string password;
  bool use_proxy = false;
  std::string proxy_host;
  int32_t proxy_port = 0;
  const char* user_agent = nullptr;  // null: the default agent
  const FileStamp* if_modified_since = nullptr;
  int32_t method = 0;  // 0 GET, 2 HEAD, other POST
  std::string body;
};

// 0 failed, 1 fetched and stored, 304 not modified.
int HttpFetch(HttpRequest& request, TransferStatus& status);

}  // namespace orv
