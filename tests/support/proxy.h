#pragma once
// A real HTTP proxy (tinyproxy) for tests: started on 127.0.0.1 at a free
// port with a generated configuration in a temporary directory (clients from
// 127.0.0.1 only, no upstream proxy), stopped and cleaned up by the
// destructor. Start-up and stop are bounded waits.
#include <cstdint>
#include <string>

#include <sys/types.h>

namespace orv::test {

inline constexpr int kProxyStartLimitMs = 5000;
inline constexpr int kProxyStopLimitMs = 3000;

class TinyProxy {
 public:
  TinyProxy();  // starts it; see ok() and error()
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  bool ok() const { return pid_ > 0 && port_ != 0; }
  uint16_t port() const { return port_; }
  // Why it did not start (empty when it did).
  const std::string& error() const { return error_; }
  // The proxy's own log so far (for failure messages).
  std::string Log() const;

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string dir_;
  std::string error_;
};

}  // namespace orv::test
