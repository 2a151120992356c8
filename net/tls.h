#pragma once
// TLS over an open connection (OpenSSL): a second Transport whose bytes
// travel through the inner connection's own Send and Receive, so every wait,
// the handshake's included, goes through the blocking hook and can be
// cancelled or time out there. Verification, SNI and the session cache of a
// run live in one TlsClient.
#include <cstdint>
#include <memory>
#include <string>

#include "net/socket.h"

namespace orv {

inline constexpr uint16_t kHttpsDefaultPort = 443;
// Hosts whose TLS sessions one client keeps for resumption.
inline constexpr std::size_t kTlsSessionCacheCapacity = 256;

struct TlsSettings {
  bool verify = true;   // false: any certificate is accepted (the user asked)
  std::string ca_file;  // extra trusted CA certificates (PEM) beside the system's
};

// The TLS side of one run: settings, trust store and resumable sessions.
// Shared: every connection it made holds it, as a session can still arrive
// while the body is read.
struct TlsClient;
using TlsClientHandle = std::shared_ptr<TlsClient>;

// A client with the system's trust store (and the extra CA file); empty with
// the reason in *error when the CA file cannot be read.
TlsClientHandle NewTlsClient(const TlsSettings& settings, std::string* error);
// Whether the client checks certificates.
bool TlsVerifies(const TlsClient& client);
// Handshakes completed by the client so far, and how many resumed a session.
int TlsHandshakes(const TlsClient& client);
int TlsResumed(const TlsClient& client);

// Runs the handshake over `inner` for host:port (SNI for a name, the name or
// address checked against the certificate unless the client accepts any):
// the secured connection, or empty with a reason a user can read in *error
// ("certificate has expired", "host name does not match", ...). `inner` is
// closed on failure.
Connection TlsHandshake(const TlsClientHandle& client, Connection inner, const std::string& host, uint16_t port,
                        std::string* error);

}  // namespace orv
