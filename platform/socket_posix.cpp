/*
 * Opens TCP sockets, resolves names, connects, sends and receives, with the waits going through
 * SockBlockingWait. The sockets opened here are non-blocking: an operation is tried first, and
 * when it would block, a probe that polls for one slice is handed to SockBlockingWait. Name
 * look-ups run on a worker thread that shares a LookUpState with the waiting caller, and
 * SockLookUpAll adds a cache guarded by one mutex. Its addresses can go to SockConnectAny, which
 * staggers attempts and returns the first socket found connected. Addresses stay in network byte
 * order; ports come in host order.
 */
#include "platform/socket_posix.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <system_error>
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

// Probe for SockBlockingWait: 1 when the socket is ready, 0 when the slice of milliseconds passed
// without news, -1 when poll itself failed. An interrupting signal gives 0, since it says nothing
// about the socket.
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
  std::vector<SockAddress> all;  // SockLookUpAll's answer
};

// Look-up threads not yet finished, detached ones included. It goes up before the thread starts
// and down at the thread's end, so it cannot drop below zero.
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

// Every address of both families, in the resolver's order, without repeats.
std::vector<SockAddress> SystemLookUpAll(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  std::vector<SockAddress> out;
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    SockAddress address;
    if (a->ai_family == AF_INET && a->ai_addr != nullptr && a->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in{};
      std::memcpy(&in, a->ai_addr, sizeof in);
      std::memcpy(address.bytes, &in.sin_addr, 4);
    } else if (a->ai_family == AF_INET6 && a->ai_addr != nullptr && a->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 in6{};
      std::memcpy(&in6, a->ai_addr, sizeof in6);
      address.v6 = true;
      std::memcpy(address.bytes, &in6.sin6_addr, 16);
    } else {
      continue;
    }
    bool seen = false;
    for (const SockAddress& o : out) {
      seen = seen || (o.v6 == address.v6 && std::memcmp(o.bytes, address.bytes, 16) == 0);
    }
    if (!seen) out.push_back(address);
  }
  ::freeaddrinfo(list);
  return out;
}

// Null means no address service is set; RunLookUpAll then goes by name_service.
std::atomic<SockAddressService> address_service{nullptr};

// The names a run has looked up, with their addresses: each name is asked
// of the name service once per run. Failures are not kept (they may pass).
// A name being asked is in `asking`: another thread that wants it waits
// for that answer instead of asking again.
struct NameCache {
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<std::pair<std::string, std::vector<SockAddress>>> names;
  std::vector<std::string> asking;
  int asked = 0;
};
// A full cache keeps what it has: later answers still reach their caller but are not stored, so
// those names are asked again each time.
constexpr std::size_t kNameCacheCapacity = 1024;

NameCache& Names() {
  static NameCache cache;
  return cache;
}

// Builds the cache key, so that Host and hOST share one entry. Only ASCII letters change, whatever
// the locale; the name service still gets the caller's spelling.
std::string LowerName(const std::string& name) {
  std::string out = name;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Worker behind SockLookUpAll. An address service, when set, decides alone; otherwise the built-in
// name service is widened to both families, and a replaced one gives its single IPv4 address. The
// arguments are taken by value because a cancelled caller may return while this still runs.
void RunLookUpAll(std::shared_ptr<LookUpState> state, std::string name, SockNameService service,
                  SockAddressService all_service) {
  std::vector<SockAddress> all;
  if (all_service != nullptr) {
    if (all_service(name, &all) != 1) all.clear();
  } else if (service == &SystemNameService) {
    all = SystemLookUpAll(name);
  } else {
    uint32_t address = 0;
    if (service(name, &address) == 1) {
      SockAddress one;
      std::memcpy(one.bytes, &address, 4);
      all.push_back(one);
    }
  }
  // The lock is taken only after the slow call, so ProbeLookUp can keep waking at the end of its
  // slice. The count drops before the lock is released, so a caller that sees done also sees the
  // lowered count.
  std::lock_guard<std::mutex> lock(state->mutex);
  state->found = !all.empty();
  state->all = std::move(all);
  state->done = true;
  state->done_signal.notify_all();
  --lookups_in_flight;
}

// Fills the platform's address record for `address` and `port`; its length.
socklen_t ToSockaddr(const SockAddress& address, uint16_t port, sockaddr_storage* out) {
  std::memset(out, 0, sizeof *out);
  if (address.v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, address.bytes, 16);
    return sizeof(sockaddr_in6);
  }
  auto* in = reinterpret_cast<sockaddr_in*>(out);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  // The bytes are already in network order and are copied as they are; only the port is converted.
  // Port 80 is stored as the bytes 0 and 80.
  std::memcpy(&in->sin_addr, address.bytes, 4);
  return sizeof(sockaddr_in);
}

// The sockets of SockConnectAny waiting for their answer, and when the next
// address is due.
struct ConnectWait {
  std::vector<pollfd> fds;
  bool has_next = false;
  std::chrono::steady_clock::time_point next_due{};
};

// Returns 1 for two events: a socket has an answer, or the next address is due. The caller tells
// them apart by revents. With a slice of 100 ms and the next address due in 30, poll waits 30.
int ProbeConnect(void* context, int slice) {
  auto* w = static_cast<ConnectWait*>(context);
  int wait = slice;
  if (w->has_next) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(w->next_due - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 1;
    if (left < wait) wait = static_cast<int>(left);
  }
  for (pollfd& p : w->fds) p.revents = 0;
  const int r = ::poll(w->fds.data(), static_cast<nfds_t>(w->fds.size()), wait);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r > 0) return 1;
  return w->has_next && std::chrono::steady_clock::now() >= w->next_due ? 1 : 0;
}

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

struct NameWait {
  NameCache* cache;
  const std::string* key;
};

// The caller must hold cache.mutex.
bool BeingAsked(const NameCache& cache, const std::string& key) {
  for (const std::string& name : cache.asking) {
    if (name == key) return true;
  }
  return false;
}

// A result of 1 means only that the name is no longer being asked, not that it was found;
// SockLookUpAll therefore goes back to the cache to see.
int ProbeNameAnswered(void* context, int slice) {
  auto* w = static_cast<NameWait*>(context);
  std::unique_lock<std::mutex> lock(w->cache->mutex);
  w->cache->answered.wait_for(lock, std::chrono::milliseconds(slice),
                              [w] { return !BeingAsked(*w->cache, *w->key); });
  return BeingAsked(*w->cache, *w->key) ? 0 : 1;
}

// Takes `key` off the names being asked (whatever the answer) and wakes
// the threads waiting for it.
struct AskingScope {
  NameCache& cache;
  const std::string& key;
  AskingScope(NameCache& c, const std::string& k) : cache(c), key(k) {}
  AskingScope(const AskingScope&) = delete;
  AskingScope& operator=(const AskingScope&) = delete;
  ~AskingScope() {
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (std::size_t i = 0; i < cache.asking.size(); ++i) {
      if (cache.asking[i] == key) {
        cache.asking.erase(cache.asking.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    cache.answered.notify_all();
  }
};

int ProbeLookUp(void* context, int slice) {
  auto* state = static_cast<LookUpState*>(context);
  std::unique_lock<std::mutex> lock(state->mutex);
  state->done_signal.wait_for(lock, std::chrono::milliseconds(slice), [state] { return state->done; });
  return state->done ? 1 : 0;
}

}  // namespace

int SockOpenTcp() {
  // Non-blocking, so that waits go through WaitFd; close-on-exec, so that a program started by
  // StartDetached does not inherit the connection.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? kInvalidSocket : fd;
}

int SockOpenTcpFor(const SockAddress& address) {
  const int fd = ::socket(address.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  return fd < 0 ? kInvalidSocket : fd;
}

void SockClose(int socket) {
  if (socket >= 0) ::close(socket);
}

int SockSetOption(int socket, SockOption option, int value) {
  const OptionCode code = CodeOf(option);
  if (option == SockOption::kDontLinger || option == SockOption::kLinger) {
    linger l{};
    // kDontLinger is the inverse switch: a value of 1 gives l_onoff 0, and 0 gives l_onoff 1.
    // kLinger passes its value through as 0 or 1.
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

// inet_aton is looser than four decimal numbers: fewer parts, octal and hexadecimal are accepted
// too. The result is in network byte order, and *address is untouched on failure.
int SockParseDotted(const std::string& text, uint32_t* address) {
  in_addr in{};
  if (text.empty() || ::inet_aton(text.c_str(), &in) == 0) return 0;
  *address = in.s_addr;
  return 1;
}

int SockLookUp(const std::string& name, uint32_t* address) {
  auto state = std::make_shared<LookUpState>();
  std::thread worker;
  // Counted before the start, because the worker may finish and count down before this thread goes
  // on.
  ++lookups_in_flight;
  try {
    // The service is read here, so replacing it later does not affect a look-up under way.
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
  // The worker is finished after the join, so the state can be read without its mutex.
  worker.join();
  if (!state->found) return 0;
  *address = state->address;
  return 1;
}

int SockLookUpsInFlight() { return lookups_in_flight.load(); }

SockNameService SockSetNameService(SockNameService service) {
  SockForgetNames();
  return name_service.exchange(service != nullptr ? service : &SystemNameService);
}

std::string SockDotted(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = address;
  if (::inet_ntop(AF_INET, &in, text, sizeof text) == nullptr) return std::string();
  return text;
}

// Returns 0 once connected, else kSocketError; the socket stays open either way and remains the
// caller's to close.
int SockConnectTo(int socket, uint32_t address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
  // Both mean the attempt goes on in the background, also after a signal, so the outcome is waited
  // for instead of calling connect again.
  if (errno != EINPROGRESS && errno != EINTR) return kSocketError;
  if (!WaitFd(socket, POLLOUT)) return kSocketError;
  // POLLOUT also comes for a refused connection, so SO_ERROR decides: 0 means connected.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return kSocketError;
  return 0;
}

// May send fewer bytes than asked, so the caller has to go on from the returned count.
long SockSendSome(int socket, const char* data, std::size_t length) {
  if (length == 0) return 0;
  for (;;) {
    // MSG_NOSIGNAL turns a closed connection into an EPIPE error instead of a SIGPIPE, which would
    // by default end the process.
    const ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return kSocketError;
    if (!WaitFd(socket, POLLOUT)) return kSocketError;
  }
}

// For a nonzero length, 0 means the peer has finished sending. With peek the bytes stay queued and
// the next call returns them again.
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

int SockParseAddress(const std::string& text, SockAddress* address) {
  std::string bare = text;
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  if (bare.empty()) return 0;
  SockAddress parsed;
  if (bare.find(':') != std::string::npos) {
    in6_addr in6{};
    if (::inet_pton(AF_INET6, bare.c_str(), &in6) != 1) return 0;
    parsed.v6 = true;
    std::memcpy(parsed.bytes, &in6, 16);
  } else {
    // Brackets hold IPv6 addresses only.
    if (bare.size() != text.size()) return 0;
    uint32_t v4 = 0;
    if (!SockParseDotted(bare, &v4)) return 0;
    std::memcpy(parsed.bytes, &v4, 4);
  }
  *address = parsed;
  return 1;
}

// A cached name is answered at once. Otherwise this thread either waits for another that is asking
// the same name or becomes the asker. Returns 1 with *addresses filled; on 0 it is left alone.
int SockLookUpAll(const std::string& name, std::vector<SockAddress>* addresses) {
  const std::string key = LowerName(name);
  NameCache& cache = Names();
  for (;;) {
    std::unique_lock<std::mutex> lock(cache.mutex);
    for (const auto& [known, found] : cache.names) {
      if (known == key) {
        *addresses = found;
        return 1;
      }
    }
    if (!BeingAsked(cache, key)) {
      cache.asking.push_back(key);
      ++cache.asked;
      break;
    }
    // Another thread asks for this name now: its answer serves here too (a
    // failed one is asked again).
    lock.unlock();
    // The probe takes the same mutex, which is why the lock had to be released first.
    NameWait wait{&cache, &key};
    if (SockBlockingWait(&ProbeNameAnswered, &wait) != 1) return 0;
  }
  // From here on every return, a failed start or a cancelled wait included, takes the key off the
  // list; a key left there would keep later callers waiting.
  const AskingScope asking{cache, key};
  auto state = std::make_shared<LookUpState>();
  std::thread worker;
  ++lookups_in_flight;
  try {
    worker = std::thread(RunLookUpAll, state, name, name_service.load(), address_service.load());
  } catch (const std::system_error&) {
    --lookups_in_flight;
    return 0;
  }
  if (SockBlockingWait(&ProbeLookUp, state.get()) != 1) {
    worker.detach();  // see SockLookUp
    return 0;
  }
  worker.join();
  if (!state->found) return 0;
  *addresses = std::move(state->all);
  // Declared after asking, so it is released before the AskingScope destructor locks the same
  // mutex. Storing the answer before the key leaves the list lets the woken threads find it in the
  // cache.
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.names.size() < kNameCacheCapacity) cache.names.emplace_back(key, *addresses);
  return 1;
}

void SockForgetNames() {
  NameCache& cache = Names();
  std::lock_guard<std::mutex> lock(cache.mutex);
  cache.names.clear();
  cache.asked = 0;
}

int SockNamesAsked() {
  NameCache& cache = Names();
  std::lock_guard<std::mutex> lock(cache.mutex);
  return cache.asked;
}

SockAddressService SockSetAddressService(SockAddressService service) {
  SockForgetNames();  // what the earlier service said no longer holds
  return address_service.exchange(service);
}

std::string SockAddressText(const SockAddress& address) {
  if (!address.v6) {
    // Every connect shows it: four numbers need no formatted print.
    std::string dotted;
    dotted.reserve(15);
    for (int i = 0; i < 4; ++i) {
      if (i > 0) dotted.push_back('.');
      const unsigned value = address.bytes[i];
      // For 207 the three lines give 2, then 20 % 10 = 0, then 7; for 5 only the last one adds a
      // digit. The middle test is on the whole value, so the 0 in 207 is kept.
      if (value >= 100) dotted.push_back(static_cast<char>('0' + value / 100));
      if (value >= 10) dotted.push_back(static_cast<char>('0' + value / 10 % 10));
      dotted.push_back(static_cast<char>('0' + value % 10));
    }
    return dotted;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, address.bytes, text, sizeof text) == nullptr) return std::string();
  return text;
}

// Tries the addresses in order with overlapping attempts. The socket returned belongs to the
// caller and is connected to *connected; all others opened here are closed. When given, prepare
// runs on a socket before its connect and refuses it by returning 0.
int SockConnectAny(const std::vector<SockAddress>& addresses, uint16_t port, int stagger_ms,
                   int (*prepare)(int socket), SockAddress* connected) {
  struct Attempt {
    int fd;
    SockAddress address;
  };
  std::vector<Attempt> pending;
  std::size_t next = 0;
  auto close_all = [&pending]() {
    for (const Attempt& a : pending) SockClose(a.fd);
    pending.clear();
  };
  // Starts the next address that gets as far as waiting for its answer; the
  // socket when one connected at once, else kInvalidSocket.
  auto start_next = [&]() -> int {
    while (next < addresses.size()) {
      const SockAddress& address = addresses[next++];
      const int fd = SockOpenTcpFor(address);
      if (fd == kInvalidSocket) continue;
      if (prepare != nullptr && !prepare(fd)) {
        SockClose(fd);
        continue;
      }
      sockaddr_storage to{};
      const socklen_t length = ToSockaddr(address, port, &to);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) == 0) {
        *connected = address;
        return fd;
      }
      if (errno != EINPROGRESS && errno != EINTR) {
        SockClose(fd);
        continue;
      }
      pending.push_back({fd, address});
      return kInvalidSocket;
    }
    return kInvalidSocket;
  };

  // When the latest attempt began. With a stagger of 250 ms and no answers, three addresses start
  // at about 0, 250 and 500 ms.
  auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (pending.empty()) {
      const int at_once = start_next();
      if (at_once != kInvalidSocket) return at_once;
      if (pending.empty()) return kInvalidSocket;  // every address failed
      started = std::chrono::steady_clock::now();
    }
    ConnectWait wait;
    for (const Attempt& a : pending) wait.fds.push_back(pollfd{a.fd, POLLOUT, 0});
    wait.has_next = next < addresses.size();
    wait.next_due = started + std::chrono::milliseconds(stagger_ms);
    if (SockBlockingWait(&ProbeConnect, &wait) != 1) {
      close_all();
      return kInvalidSocket;
    }
    // Answers first: a socket that is ready has connected or failed.
    std::vector<Attempt> still;
    int winner = kInvalidSocket;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      // After a winner the remaining sockets, ready or not, go to still so that close_all closes
      // them. With A, B and C pending and B and C ready, B wins and A and C are closed.
      if (wait.fds[i].revents == 0 || winner != kInvalidSocket) {
        still.push_back(pending[i]);
        continue;
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(pending[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        winner = pending[i].fd;
        *connected = pending[i].address;
      } else {
        SockClose(pending[i].fd);
      }
    }
    pending = std::move(still);
    if (winner != kInvalidSocket) {
      close_all();
      return winner;
    }
    // No answer in time, or a failure: the next address joins in.
    if (next < addresses.size() && (pending.empty() || std::chrono::steady_clock::now() >= wait.next_due)) {
      // A failure while other attempts are pending does not hurry the next address; only an empty
      // list or the end of the stagger does.
      const int at_once = start_next();
      if (at_once != kInvalidSocket) {
        close_all();
        return at_once;
      }
      started = std::chrono::steady_clock::now();
    }
  }
}

}  // namespace orv
