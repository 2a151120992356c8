#include "platform/socket_posix.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace orv {
namespace {

struct OptionCode {
  int level;
  int name;
};

OptionCode CodeOf(SockOption option) {
  switch (option) {
    case SockOption::kDebug: return {SOL_SOCKET, SO_DEBUG};
    case SockOption::kDontRoute: return {SOL_SOCKET, SO_DONTROUTE};
    case SockOption::kReuseAddress: return {SOL_SOCKET, SO_REUSEADDR};
    case SockOption::kSendBuffer: return {SOL_SOCKET, SO_SNDBUF};
    case SockOption::kReceiveBuffer: return {SOL_SOCKET, SO_RCVBUF};
    case SockOption::kDontLinger: return {SOL_SOCKET, SO_LINGER};
    case SockOption::kLinger: return {SOL_SOCKET, SO_LINGER};
    case SockOption::kKeepAlive: return {SOL_SOCKET, SO_KEEPALIVE};
    case SockOption::kOobInline: return {SOL_SOCKET, SO_OOBINLINE};
    case SockOption::kTcpNoDelay: return {IPPROTO_TCP, TCP_NODELAY};
  }
  return {SOL_SOCKET, SO_DEBUG};
}

struct FdWait {
  int fd;
  short events;
};

int ProbeFd(void* context, int slice) {
  auto* w = static_cast<FdWait*>(context);
  pollfd p{w->fd, w->events, 0};
  const int r = ::poll(&p, 1, slice);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  // Errors and hang-ups count as ready: the call that follows reports them.
  return 1;
}

bool WaitFd(int fd, short events) {
  FdWait w{fd, events};
  return SockBlockingWait(&ProbeFd, &w) == 1;
}

// Shared between the waiting caller and the look-up thread. Whoever lets go
// last frees it, so a cancelled wait can leave the thread running safely.
struct LookUpState {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  bool found = false;
  uint32_t address = 0;
};

std::atomic<int> lookups_in_flight{0};

int SystemNameService(const std::string& name, uint32_t* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  bool found = false;
  uint32_t address = 0;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0) {
    for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET && a->ai_addr != nullptr && a->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in in{};
        std::memcpy(&in, a->ai_addr, sizeof in);
        address = in.sin_addr.s_addr;
        found = true;
        break;
      }
    }
    ::freeaddrinfo(list);
  }
  if (found) *out = address;
  return found ? 1 : 0;
}

std::atomic<SockNameService> name_service{&SystemNameService};

void RunLookUp(std::shared_ptr<LookUpState> state, std::string name, SockNameService service) {
  uint32_t address = 0;
  const bool found = service(name, &address) == 1;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->found = found;
  state->address = address;
  state->done = true;
  state->done_signal.notify_all();
  --lookups_in_flight;
}

int ProbeLookUp(void* context, int slice) {
  auto* state = static_cast<LookUpState*>(context);
  std::unique_lock<std::mutex> lock(state->mutex);
  state->done_signal.wait_for(lock, std::chrono::milliseconds(slice), [state] { return state->done; });
  return state->done ? 1 : 0;
}

}  // namespace

int SockOpenTcp() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? kInvalidSocket : fd;
}

void SockClose(int socket) {
  if (socket >= 0) ::close(socket);
}

int SockSetOption(int socket, SockOption option, int value) {
  const OptionCode code = CodeOf(option);
  if (option == SockOption::kDontLinger || option == SockOption::kLinger) {
    linger l{};
    l.l_onoff = option == SockOption::kDontLinger ? (value ? 0 : 1) : (value ? 1 : 0);
    l.l_linger = 0;
    return ::setsockopt(socket, code.level, code.name, &l, sizeof l) == 0 ? 1 : 0;
  }
  return ::setsockopt(socket, code.level, code.name, &value, sizeof value) == 0 ? 1 : 0;
}

int SockGetOption(int socket, SockOption option, int* value) {
  const OptionCode code = CodeOf(option);
  if (option == SockOption::kDontLinger || option == SockOption::kLinger) {
    linger l{};
    socklen_t length = sizeof l;
    if (::getsockopt(socket, code.level, code.name, &l, &length) != 0) return 0;
    *value = l.l_onoff;
    return 1;
  }
  int v = 0;
  socklen_t length = sizeof v;
  if (::getsockopt(socket, code.level, code.name, &v, &length) != 0) return 0;
  *value = v;
  return 1;
}

int SockParseDotted(const std::string& text, uint32_t* address) {
  in_addr in{};
  if (text.empty() || ::inet_aton(text.c_str(), &in) == 0) return 0;
  *address = in.s_addr;
  return 1;
}

int SockLookUp(const std::string& name, uint32_t* address) {
  auto state = std::make_shared<LookUpState>();
  std::thread worker;
  ++lookups_in_flight;
  try {
    worker = std::thread(RunLookUp, state, name, name_service.load());
  } catch (const std::system_error&) {  // no thread could be started
    --lookups_in_flight;
    return 0;
  }
  const bool ready = SockBlockingWait(&ProbeLookUp, state.get()) == 1;
  if (!ready) {
    // Cancelled or timed out: getaddrinfo cannot be interrupted, so the
    // thread finishes on its own and drops its share of the state.
    worker.detach();
    return 0;
  }
  worker.join();
  if (!state->found) return 0;
  *address = state->address;
  return 1;
}

int SockLookUpsInFlight() { return lookups_in_flight.load(); }

SockNameService SockSetNameService(SockNameService service) {
  return name_service.exchange(service != nullptr ? service : &SystemNameService);
}

std::string SockDotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = address;
  if (::inet_ntop(AF_INET, &in, text, sizeof text) == nullptr) return std::string();
  return text;
}

int SockConnectTo(int socket, uint32_t address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
  if (errno != EINPROGRESS && errno != EINTR) return kSocketError;
  if (!WaitFd(socket, POLLOUT)) return kSocketError;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return kSocketError;
  return 0;
}

long SockSendSome(int socket, const char* data, std::size_t length) {
  if (length == 0) return 0;
  for (;;) {
    const ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kSocketError;
    if (!WaitFd(socket, POLLOUT)) return kSocketError;
  }
}

long SockReceiveSome(int socket, char* buffer, std::size_t length, bool peek) {
  if (length == 0) return 0;
  for (;;) {
    const ssize_t n = ::recv(socket, buffer, length, peek ? MSG_PEEK : 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kSocketError;
    if (!WaitFd(socket, POLLIN)) return kSocketError;
  }
}

}  // namespace orv
