#pragma once
// TCP primitives over POSIX sockets, IPv4 and IPv6. The sockets are non-blocking
// underneath; every call that has to wait does so in the poll-slice loop of
// blocking_socket.cpp, which calls the blocking hook between slices and can be
// cancelled from inside it. A failed or cancelled call gives kSocketError and
// closes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {

inline constexpr int kInvalidSocket = -1;
inline constexpr int kSocketError = -1;

// The options the connection code sets, in the platform's terms:
//   kDebug SO_DEBUG, kDontRoute SO_DONTROUTE, kReuseAddress SO_REUSEADDR,
//   kSendBuffer SO_SNDBUF, kReceiveBuffer SO_RCVBUF, kKeepAlive SO_KEEPALIVE,
//   kOobInline SO_OOBINLINE, kTcpNoDelay TCP_NODELAY (level IPPROTO_TCP),
//   kLinger SO_LINGER with l_onoff = value and l_linger = 0,
//   kDontLinger has no option of its own here: it is SO_LINGER with
//   l_onoff = !value and l_linger = 0, which is what "don't linger" means.
enum class SockOption {
  kDebug,
  kDontRoute,
  kReuseAddress,
  kSendBuffer,
  kReceiveBuffer,
  kDontLinger,
  kLinger,
  kKeepAlive,
  kOobInline,
  kTcpNoDelay,
};

// An IPv4 or IPv6 address.
struct SockAddress {
  bool v6 = false;
  uint8_t bytes[16] = {};  // network order; IPv4 uses the first four
};

// A new IPv4 TCP socket (non-blocking, close-on-exec), or kInvalidSocket.
int SockOpenTcp();
// The same for the family of `address`.
int SockOpenTcpFor(const SockAddress& address);
// Closes a socket; kInvalidSocket is ignored.
void SockClose(int socket);
// Sets one option (see SockOption); 1 on success, else 0.
int SockSetOption(int socket, SockOption option, int value);
// Reads an option back as an int (kLinger/kDontLinger: l_onoff); 1 on success.
int SockGetOption(int socket, SockOption option, int* value);

// Dotted IPv4 text (as inet_aton reads it) to an address in network order;
// 1 on success, else 0. No name service is asked.
int SockParseDotted(const std::string& text, uint32_t* address);
// The first IPv4 address of a host name, in network order; 1 on success, 0
// when the name does not resolve or the wait was cancelled or timed out.
int SockLookUp(const std::string& name, uint32_t* address);
// The name service that SockLookUp asks (run on a helper thread): 1 and the
// address in network order when `name` resolves, else 0. The default asks the
// system (getaddrinfo, IPv4). Tests install their own so that no query leaves
// the machine; null restores the default. Returns the previous one.
using SockNameService = int (*)(const std::string& name, uint32_t* address);
SockNameService SockSetNameService(SockNameService service);
// Look-up threads still running, including those a cancelled or timed-out
// wait has left to finish on their own.
int SockLookUpsInFlight();
// The dotted form of an address in network order.
std::string SockDotted(uint32_t address);

// A numeric address: dotted IPv4 (as inet_aton reads it) or IPv6, with or
// without brackets ("[::1]"); 1 on success, else 0. No name service is asked.
int SockParseAddress(const std::string& text, SockAddress* address);
// Every address of a host name, IPv6 and IPv4, in the order the resolver
// gives them (once per run, see SockForgetNames) (the installed SockNameService gives its one IPv4 address); 1
// when there is at least one, 0 when the name does not resolve or the wait
// was cancelled or timed out.
int SockLookUpAll(const std::string& name, std::vector<SockAddress>* addresses);
// SockLookUpAll keeps what a name resolved to until the run ends: a name
// is asked of the name service once per run (SockStartup, SockCleanup and
// installing a service forget them). SockNamesAsked counts the names asked
// since then.
void SockForgetNames();
int SockNamesAsked();
// A name service that gives every address of a name (run on a helper
// thread): 1 and the addresses in order, else 0. When one is installed,
// SockLookUpAll asks it instead of the system or the SockNameService, so that
// tests can answer names with several addresses. Null removes it; returns the
// previous one.
using SockAddressService = int (*)(const std::string& name, std::vector<SockAddress>* addresses);
SockAddressService SockSetAddressService(SockAddressService service);
// The text form of an address ("127.0.0.1", "::1").
std::string SockAddressText(const SockAddress& address);
// Connects to one of `addresses` at `port`, trying them in order: the next
// one is started when the one before has failed or has had no answer for
// `stagger_ms`, while those started earlier go on waiting; the first to
// connect wins. `prepare` (may be null) is run on each socket before its
// connect; a socket it fails is given up. The connected socket with
// `connected` set, or kInvalidSocket when every one failed or the wait was
// cancelled or timed out.
int SockConnectAny(const std::vector<SockAddress>& addresses, uint16_t port, int stagger_ms,
                   int (*prepare)(int socket), SockAddress* connected);

// Connects to address:port (both in host terms: address in network order,
// port in host order); 0 on success, else kSocketError.
int SockConnectTo(int socket, uint32_t address, uint16_t port);
// One send of at most `length` bytes, waiting until the socket takes some:
// the count sent, or kSocketError.
long SockSendSome(int socket, const char* data, std::size_t length);
// One receive of at most `length` bytes, waiting until some arrive; with
// `peek` they stay queued. The count, 0 at the end of the stream (or when
// `length` is 0), or kSocketError.
long SockReceiveSome(int socket, char* buffer, std::size_t length, bool peek);

// The wait behind every call above: `ready` is asked with a slice length in
// milliseconds and returns 1 (ready), 0 (not yet) or -1 (error). Between
// slices the blocking hook runs. 1 when ready; 0 on error, cancel or idle
// time-out.
using SockReadyProbe = int (*)(void* context, int slice_milliseconds);
int SockBlockingWait(SockReadyProbe ready, void* context);

}  // namespace orv
