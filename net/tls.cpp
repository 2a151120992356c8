#include "net/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <map>
#include <mutex>

namespace orv {

namespace {

// A CA file larger than this is no bundle of certificates.
constexpr off_t kCaFileLimit = 16 * 1024 * 1024;

}  // namespace

struct TlsClient {
  // Made on the first handshake: the library's algorithms and the system's
  // trust store take megabytes that a run of plain http never needs.
  std::once_flag prepare;
  SSL_CTX* context = nullptr;
  BIO_METHOD* method = nullptr;
  bool verify = true;
  std::atomic<int> handshakes{0};
  std::atomic<int> resumed{0};
  // The connections of several threads keep and resume sessions at once.
  // The library changes a session while a connection uses it, so no object
  // serves two connections: the map holds copies that no connection uses
  // (made from a connection's own session by that connection), and each
  // connection that resumes gets a copy of its own, made under the lock (a
  // copy shares the certificates, which only count their references).
  std::mutex sessions_mutex;
  std::map<std::string, SSL_SESSION*> sessions;  // "host:port" -> a copy of the newest session
};

namespace {

class TlsTransport final : public Transport {
 public:
  TlsTransport(TlsClientHandle client, Connection inner, std::string key)
      : client_(std::move(client)), inner_(std::move(inner)), key_(std::move(key)) {}
  ~TlsTransport() override {
    if (ssl_ != nullptr) {
      // A connection that ended well says goodbye, which also keeps its
      // session resumable; after a failure nothing more is sent.
      if (healthy_ && established_) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
      }
      SSL_free(ssl_);  // frees the BIO too
    }
    ERR_clear_error();
  }
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  long Send(const char* data, std::size_t length) override {
    if (length == 0) return 0;
    const int ask = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    ERR_clear_error();
    const int n = SSL_write(ssl_, data, ask);
    if (n > 0) return n;
    healthy_ = false;
    return -1;
  }

  long ReceiveStream(char* buffer, std::size_t length, bool peek) override {
    if (length == 0) return 0;
    const int ask = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    ERR_clear_error();
    const int n = peek ? SSL_peek(ssl_, buffer, ask) : SSL_read(ssl_, buffer, ask);
    if (n > 0) return n;
    // Only the peer's close_notify is an end of stream. A connection that
    // simply stops may have been cut by anybody: that is an error, so a body
    // without a length is not stored short.
    if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) return 0;
    healthy_ = false;
    return -1;
  }

  // The BIO's side: bytes to and from the inner connection.
  int InnerRead(char* buffer, int length) {
    const long n = inner_->Receive(buffer, static_cast<std::size_t>(length), false);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) inner_closed_ = true;
    else inner_failed_ = true;
    return n == 0 ? 0 : -1;
  }
  bool SendAtOnce() override { return inner_->SendAtOnce(); }

  int InnerWrite(const char* data, int length) {
    const long n = inner_->Send(data, static_cast<std::size_t>(length));
    if (n > 0) return static_cast<int>(n);
    inner_failed_ = true;
    return -1;
  }

  bool Start(const std::string& host, std::string* error);

  TlsClient& client() { return *client_; }
  const std::string& key() const { return key_; }

 private:
  TlsClientHandle client_;
  Connection inner_;
  std::string key_;
  SSL* ssl_ = nullptr;
  bool healthy_ = true;
  bool established_ = false;
  bool inner_closed_ = false;
  bool inner_failed_ = false;
};

int BioWrite(BIO* bio, const char* data, int length) {
  auto* t = static_cast<TlsTransport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (t == nullptr || length <= 0) return length == 0 ? 0 : -1;
  return t->InnerWrite(data, length);
}

int BioRead(BIO* bio, char* buffer, int length) {
  auto* t = static_cast<TlsTransport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (t == nullptr || length <= 0) return length == 0 ? 0 : -1;
  return t->InnerRead(buffer, length);
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int BioDestroy(BIO* bio) {
  BIO_set_data(bio, nullptr);
  return 1;
}

// Keeps the newest session of every host:port, so the next connection to it
// resumes instead of paying a full handshake. The session object itself
// stays the connection's (0: the library frees it with the connection); a
// copy is kept.
int KeepSession(SSL* ssl, SSL_SESSION* session) {
  auto* t = static_cast<TlsTransport*>(SSL_get_app_data(ssl));
  if (t == nullptr) return 0;
  SSL_SESSION* copy = SSL_SESSION_dup(session);
  if (copy == nullptr) return 0;
  std::lock_guard<std::mutex> hold(t->client().sessions_mutex);
  std::map<std::string, SSL_SESSION*>& sessions = t->client().sessions;
  auto at = sessions.find(t->key());
  if (at != sessions.end()) {
    SSL_SESSION_free(at->second);
    at->second = copy;
    return 0;
  }
  bool kept = false;
  if (sessions.size() < kTlsSessionCacheCapacity) {
    try {
      sessions.emplace(t->key(), copy);
      kept = true;
    } catch (...) {
    }
  }
  if (!kept) SSL_SESSION_free(copy);
  return 0;
}

// The words a user reads for the verification failures that happen in
// practice; the library's own text for the rest.
std::string VerifyFailureText(long result) {
  switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return "certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "certificate is not yet valid";
    case X509_V_ERR_HOSTNAME_MISMATCH: return "host name does not match";
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "address does not match";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "certificate issuer is not trusted";
    case X509_V_ERR_CERT_REVOKED: return "certificate has been revoked";
    default: break;
  }
  const char* text = X509_verify_cert_error_string(result);
  return std::string("certificate not accepted: ") + (text != nullptr ? text : "unknown reason");
}

bool IsAddress(const std::string& host) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  if (ip == nullptr) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

bool TlsTransport::Start(const std::string& host, std::string* error) {
  ERR_clear_error();
  ssl_ = SSL_new(client_->context);
  BIO* bio = ssl_ != nullptr ? BIO_new(client_->method) : nullptr;
  if (bio == nullptr) {
    *error = "TLS could not be set up";
    return false;
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_app_data(ssl_, this);
  // A literal IPv6 address comes in its brackets.
  const std::string bare =
      host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
  if (IsAddress(bare)) {
    // No SNI for an address; the certificate must name it among its IP entries.
    if (client_->verify && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), bare.c_str()) != 1) {
      *error = "TLS could not be set up";
      return false;
    }
  } else {
    if (SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1 || (client_->verify && SSL_set1_host(ssl_, host.c_str()) != 1)) {
      *error = "TLS could not be set up";
      return false;
    }
  }
  {
    // A session object of this connection's own, copied from the one kept
    // (SSL_set_session takes its own reference to it).
    SSL_SESSION* session = nullptr;
    {
      std::lock_guard<std::mutex> hold(client_->sessions_mutex);
      auto cached = client_->sessions.find(key_);
      if (cached != client_->sessions.end()) session = SSL_SESSION_dup(cached->second);
    }
    if (session != nullptr) {
      SSL_set_session(ssl_, session);
      SSL_SESSION_free(session);
    }
  }

  ERR_clear_error();
  if (SSL_connect(ssl_) == 1) {
    established_ = true;
    ++client_->handshakes;
    if (SSL_session_reused(ssl_)) ++client_->resumed;
    return true;
  }
  healthy_ = false;
  const long verified = SSL_get_verify_result(ssl_);
  if (client_->verify && verified != X509_V_OK) {
    *error = VerifyFailureText(verified);
  } else if (inner_failed_) {
    *error = "TLS handshake broken off";
  } else if (inner_closed_) {
    *error = "server closed the connection during the TLS handshake";
  } else {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    *error = std::string("TLS handshake failed") + (reason != nullptr ? std::string(": ") + reason : std::string());
  }
  return false;
}

void FreeClient(TlsClient* client) {
  if (client == nullptr) return;
  // A client that never made a connection has not woken the library up:
  // even its error queue is left alone.
  const bool prepared = client->context != nullptr || client->method != nullptr;
  for (auto& entry : client->sessions) SSL_SESSION_free(entry.second);
  if (client->context != nullptr) SSL_CTX_free(client->context);
  if (client->method != nullptr) BIO_meth_free(client->method);
  delete client;
  if (prepared) ERR_clear_error();
}

// The context, the trust store (with the extra CA file) and the BIO of the
// client; false with the reason in *error.
bool PrepareClient(TlsClient& client, const std::string& ca_file, std::string* error) {
  ERR_clear_error();
  client.context = SSL_CTX_new(TLS_client_method());
  client.method = BIO_meth_new(BIO_TYPE_SOURCE_SINK | BIO_get_new_index(), "orvale connection");
  if (client.context == nullptr || client.method == nullptr) {
    *error = "TLS could not be set up";
    return false;
  }
  BIO_meth_set_write(client.method, BioWrite);
  BIO_meth_set_read(client.method, BioRead);
  BIO_meth_set_ctrl(client.method, BioControl);
  BIO_meth_set_create(client.method, BioCreate);
  BIO_meth_set_destroy(client.method, BioDestroy);

  SSL_CTX* ctx = client.context;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, client.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_default_verify_paths(ctx);
  if (!ca_file.empty() && SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr) != 1) {
    *error = "CA file " + ca_file + " holds no usable certificate";
    return false;
  }
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, KeepSession);
  ERR_clear_error();
  return true;
}

// Prepares the client once, whichever connection comes first.
bool ClientReady(TlsClient& client) {
  std::call_once(client.prepare, [&client] {
    std::string ignored;
    if (client.context == nullptr) PrepareClient(client, std::string(), &ignored);
  });
  return client.context != nullptr && client.method != nullptr;
}

}  // namespace

TlsClientHandle NewTlsClient(const TlsSettings& settings, std::string* error) {
  TlsClientHandle client;
  try {
    client = TlsClientHandle(new TlsClient, FreeClient);
  } catch (...) {
    *error = "out of memory";
    return TlsClientHandle();
  }
  client->verify = settings.verify;
  if (settings.ca_file.empty()) return client;
  // A CA file the user named is read now, so a bad one stops the run before
  // it starts.
  struct stat st {};
  if (::stat(settings.ca_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kCaFileLimit) {
    *error = "CA file " + settings.ca_file + " is not a readable file";
    return TlsClientHandle();
  }
  bool prepared = false;
  std::call_once(client->prepare, [&] { prepared = PrepareClient(*client, settings.ca_file, error); });
  if (!prepared) return TlsClientHandle();
  return client;
}

bool TlsVerifies(const TlsClient& client) { return client.verify; }
int TlsHandshakes(const TlsClient& client) { return client.handshakes.load(); }
int TlsResumed(const TlsClient& client) { return client.resumed.load(); }

Connection TlsHandshake(const TlsClientHandle& client, Connection inner, const std::string& host, uint16_t port,
                        std::string* error) {
  if (!inner || !client) {
    *error = "no connection";
    return Connection();
  }
  if (!ClientReady(*client)) {
    *error = "TLS could not be set up";
    return Connection();
  }
  std::unique_ptr<TlsTransport> tls(new (std::nothrow)
                                        TlsTransport(client, std::move(inner), host + ":" + std::to_string(port)));
  if (!tls) {
    *error = "out of memory";
    return Connection();
  }
  // The handshake and the request are small writes, each waiting for the
  // peer's answer: gathered, every one would wait out a delayed ACK.
  tls->SendAtOnce();
  if (!tls->Start(host, error)) return Connection();
  return Connection(tls.release());
}

}  // namespace orv
