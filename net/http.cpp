#include "net/http.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "base/texts.h"
#include "net/base64.h"
#include "net/http_date.h"
#include "platform/blocking_socket.h"
#include "url/url_encode.h"
#include "url/url_resolve.h"
#include "url/url_split.h"

namespace orv {
namespace {

constexpr std::string_view kScheme = "http://";
constexpr std::string_view kSecureScheme = "https://";

void Report(TransferStatus& status, int32_t code, const char* text) {
  status.text = text;
  ReportStatus(&status, code);
  status.text = nullptr;
}

const char* MethodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::kGet: return "GET";
    case HttpMethod::kHead: return "HEAD";
    case HttpMethod::kPost: break;
  }
  return "POST";
}

bool IsPost(HttpMethod method) { return method == HttpMethod::kPost; }

bool IsSecure(std::string_view address, bool https) { return https && StartsWithNoCase(address, kSecureScheme); }

bool HasScheme(std::string_view address, bool https) {
  return StartsWithNoCase(address, kScheme) || IsSecure(address, https);
}

// The scheme is recognised in any case; anything else gets it put in front.
std::string CompleteAddress(std::string_view address, bool https) {
  std::string completed =
      HasScheme(address, https) ? std::string(address) : std::string(kScheme) + std::string(address);
  return CutToField(completed, kAddressCapacity);
}

// Letters, digits, "-", "." and "_": nothing else belongs in a host name, and
// nothing else may reach the Host line, so a crafted link cannot add lines.
bool HostNameIsClean(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // A literal IPv6 address: hex digits, colons and dots (an IPv4 tail).
    if (host.size() < 4 || host.back() != ']') return false;
    for (char ch : host.substr(1, host.size() - 2)) {
      const unsigned char c = static_cast<unsigned char>(ch);
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
                      c == '.';
      if (!ok) return false;
    }
    return true;
  }
  for (char ch : host) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Where one address is fetched from and what is asked for.
struct Target {
  std::string host_name;
  uint16_t port = 80;
  std::string target;
  bool secure = false;  // over TLS
};

bool SplitTarget(const std::string& address, bool use_proxy, bool https, Target* out) {
  std::string host_port;
  std::string path;
  out->secure = IsSecure(address, https);
  if (!UrlSplitRequest(address, &host_port, &path, https ? UrlSchemes::kWithHttps : UrlSchemes::kHttp)) {
    return false;
  }
  int32_t port = -1;
  UrlSplitHostPort(host_port, &out->host_name, &port);
  if (port == -1) port = out->secure ? kHttpsDefaultPort : 80;
  if (port < 1 || port > 65535) return false;
  if (!HostNameIsClean(out->host_name)) return false;
  out->port = static_cast<uint16_t>(port);
  if (out->secure) {
    // Inside a tunnel the server itself is spoken to: the path alone.
    out->target = path.empty() ? std::string("/") : path;
  } else if (use_proxy) {
    // A proxy is given the whole address; its scheme goes in the usual case.
    out->target = address.size() >= kScheme.size() ? "http://" + address.substr(kScheme.size()) : address;
  } else {
    out->target = path.empty() ? std::string("/") : path;
  }
  // A fragment names a place inside the resource and is never sent: encoded
  // into the target it would ask for another resource ("a.htm%23sec").
  out->target = UrlCutFragment(out->target);
  if (out->target.empty()) out->target = "/";
  return true;
}

// -1 when absent; -2 when the value is not all digits ("abc", "0x10", "1e3",
// "-5", empty) or has more of them than this client can count: read as a
// number it would store a short file as complete.
int32_t ContentLength(std::string_view reply) {
  std::string value;
  if (!HttpFindHeader(&value, kFieldValueCapacity, "Content-Length", reply)) return -1;
  const std::string_view digits = TrimBlanks(value);
  if (digits.empty()) return -2;
  int32_t length = 0;
  std::size_t significant = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -2;
    if (significant == 0 && c == '0') continue;
    if (++significant > kContentLengthDigits) return -2;
    length = length * 10 + (c - '0');
  }
  return length;
}

// Whatever way a phase of a fetch ends, the waits after it are free of its
// deadline again.
struct DeadlineScope {
  DeadlineScope() = default;
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;
  ~DeadlineScope() { SockClearDeadline(); }
};

int64_t Milliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How a kept-alive connection's reply body ends.
enum class Framing {
  kNone,        // no body (HEAD, 1xx, 204, 304)
  kLength,      // after Content-Length bytes
  kChunked,     // at the last chunk and its trailer
  kUntilClose,  // when the server closes; the connection cannot be kept
};

// A chunk-size line with its extensions, and the whole trailer after the last
// chunk; longer ones fail the body.
constexpr std::size_t kChunkLineCapacity = 4096;
constexpr std::size_t kTrailerCapacity = kReplyHeaderCapacity;
// More hex digits than this in a chunk size is no size this client can count.
constexpr std::size_t kChunkSizeDigits = 15;
// A body this client does not want (a redirect's, a refusal's) is read to
// keep its connection when it is no longer than this; else it is closed.
constexpr int64_t kDrainLimit = 65536;

// The body of one reply on a kept-alive connection: Receive gives the body's
// bytes (chunks decoded) and 0 at its end. Dropped once the body has ended
// cleanly, it gives the connection back to its pool; else it closes it.
class BodyStream final : public Transport {
 public:
  // `proven`: the reply was an HTTP/1.1 one (see PooledConnection::proven).
  BodyStream(Connection inner, ConnectionPool* pool, std::string key, Framing framing, int64_t length,
             bool reusable, bool proven)
      : inner_(std::move(inner)),
        pool_(pool),
        key_(std::move(key)),
        framing_(framing),
        left_(length),
        reusable_(reusable && framing != Framing::kUntilClose),
        proven_(proven),
        ended_(framing == Framing::kNone || (framing == Framing::kLength && length == 0)) {}
  ~BodyStream() override {
    if (pool_ != nullptr && Reusable() && pos_ == end_) PoolGive(*pool_, key_, std::move(inner_), proven_);
  }
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  long Send(const char* data, std::size_t length) override { return inner_->Send(data, length); }
  long ReceiveStream(char* buffer, std::size_t length, bool peek) override {
    if (peek || failed_) return -1;
    if (length == 0 || ended_) return 0;
    long n = -1;
    switch (framing_) {
      case Framing::kNone: return 0;
      case Framing::kLength: n = ReceiveLength(buffer, length); break;
      case Framing::kChunked: n = ReceiveChunked(buffer, length); break;
      case Framing::kUntilClose:
        n = inner_->Receive(buffer, length, false);
        if (n == 0) ended_ = true;
        break;
    }
    if (n < 0) failed_ = true;
    return n;
  }
  bool SendAtOnce() override { return inner_->SendAtOnce(); }

  // The length the body is known to have, -1 when it is not known.
  int32_t Announced() const {
    if (framing_ == Framing::kNone) return 0;
    return framing_ == Framing::kLength ? static_cast<int32_t>(left_) : -1;
  }

  // The body has ended cleanly and the server keeps the connection.
  bool Reusable() const { return reusable_ && ended_ && !failed_; }
  // Bytes read from the connection past the body's end (a chunked body's
  // lookahead): the beginning of whatever the server sent next.
  std::string_view Unread() const { return std::string_view(buffered_ + pos_, end_ - pos_); }

  // True when reading the rest of the body to keep the connection is worth
  // it: it can be kept, and what is left is known to be short.
  bool WorthDraining() const {
    if (!reusable_ || failed_) return false;
    return framing_ != Framing::kLength || left_ <= kDrainLimit;
  }

 private:
  long ReceiveLength(char* buffer, std::size_t length) {
    const std::size_t ask = static_cast<int64_t>(length) < left_ ? length : static_cast<std::size_t>(left_);
    const long n = inner_->Receive(buffer, ask, false);
    if (n <= 0) return n;  // 0: cut short; the caller sees the length is not met
    left_ -= n;
    if (left_ == 0) ended_ = true;
    return n;
  }

  long ReceiveChunked(char* buffer, std::size_t length) {
    if (left_ == 0) {
      if (!NextChunk()) return -1;
      if (ended_) return 0;
    }
    const std::size_t want = static_cast<int64_t>(length) < left_ ? length : static_cast<std::size_t>(left_);
    long n = 0;
    if (pos_ < end_) {
      const std::size_t have = end_ - pos_ < want ? end_ - pos_ : want;
      std::memcpy(buffer, buffered_ + pos_, have);
      pos_ += have;
      n = static_cast<long>(have);
    } else {
      n = inner_->Receive(buffer, want, false);
      if (n <= 0) return -1;  // a chunk cut short
    }
    left_ -= n;
    return n;
  }

  // Reads the line ending the chunk before (if any) and the next chunk's
  // size line; at the last chunk, its trailer too.
  bool NextChunk() {
    std::string line;
    if (chunks_ > 0 && (!ReadLine(&line, 2) || !line.empty())) return false;
    if (!ReadLine(&line, kChunkLineCapacity)) return false;
    ++chunks_;
    std::size_t i = 0;
    std::size_t significant = 0;
    int64_t size = 0;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) break;
      if (significant > 0 || digit != 0) ++significant;
      if (significant > kChunkSizeDigits) return false;
      size = size * 16 + digit;
    }
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] != ';') return false;  // only extensions may follow
    if (size > 0) {
      left_ = size;
      return true;
    }
    // The last chunk: trailer fields up to an empty line, all ignored.
    std::size_t trailer = 0;
    for (;;) {
      if (trailer >= kTrailerCapacity) return false;
      if (!ReadLine(&line, kTrailerCapacity - trailer)) return false;
      if (line.empty()) break;
      trailer += line.size() + 2;
    }
    ended_ = true;
    return true;
  }

  // One line up to LF (a CR before it dropped) of at most `capacity`
  // characters; false when longer or when the connection ends first.
  bool ReadLine(std::string* line, std::size_t capacity) {
    line->clear();
    for (;;) {
      if (pos_ == end_ && !Fill()) return false;
      const char* from = buffered_ + pos_;
      const void* lf = std::memchr(from, '\n', end_ - pos_);
      const std::size_t take = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) : end_ - pos_;
      if (line->size() + take > capacity + 1) return false;
      line->append(from, take);
      pos_ += take;
      if (lf != nullptr) {
        ++pos_;
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return line->size() <= capacity;
      }
    }
  }

  bool Fill() {
    pos_ = 0;
    end_ = 0;
    const long n = inner_->Receive(buffered_, sizeof buffered_, false);
    if (n <= 0) return false;
    end_ = static_cast<std::size_t>(n);
    return true;
  }

  Connection inner_;
  ConnectionPool* pool_;
  std::string key_;
  Framing framing_;
  int64_t left_;  // kLength: of the body; kChunked: of the current chunk
  bool reusable_;
  bool proven_;
  bool ended_;
  bool failed_ = false;
  int chunks_ = 0;
  char buffered_[kBodyBlockSize];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The tokens of a comma-separated field value contain `token` (ASCII case
// ignored).
bool HasToken(std::string_view value, std::string_view token) {
  std::size_t at = 0;
  while (at <= value.size()) {
    std::size_t comma = value.find(',', at);
    if (comma == std::string_view::npos) comma = value.size();
    if (EqualsNoCase(TrimBlanks(value.substr(at, comma - at)), token)) return true;
    at = comma + 1;
  }
  return false;
}

// The last coding of a Transfer-Encoding value ("gzip, chunked" -> "chunked").
std::string_view LastCoding(std::string_view value) {
  const std::size_t comma = value.rfind(',');
  return TrimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

// Whether the server keeps the connection open after this reply.
bool ReplyKeepsAlive(std::string_view reply) {
  std::string connection;
  HttpFindHeader(&connection, kFieldValueCapacity, "Connection", reply);
  if (HasToken(connection, "close")) return false;
  if (StartsWithNoCase(reply, "HTTP/1.1")) return true;
  return HasToken(connection, "keep-alive");
}

// The body of a reply on a kept-alive connection, framed as the reply says;
// empty when its length cannot be read.
// Given back to `pool` (null: never) once the body has ended cleanly.
std::unique_ptr<BodyStream> KeptAliveBody(Connection connection, const HttpRequest& request, std::string_view reply,
                                          const std::string& key, ConnectionPool* pool) {
  const int code = HttpStatusCode(reply);
  const bool keeps = ReplyKeepsAlive(reply);
  const bool proven = keeps && StartsWithNoCase(reply, "HTTP/1.1");
  auto make = [&](Framing framing, int64_t length) {
    return std::make_unique<BodyStream>(std::move(connection), pool, key, framing, length, keeps, proven);
  };
  if (request.method == HttpMethod::kHead || code == 204 || code == 304 || (code >= 100 && code <= 199)) {
    return make(Framing::kNone, 0);
  }
  std::string coding;
  if (HttpFindHeader(&coding, kFieldValueCapacity, "Transfer-Encoding", reply) && !TrimBlanks(coding).empty()) {
    // Chunked framing wins over any Content-Length; another last coding
    // runs to the end of the connection.
    if (EqualsNoCase(LastCoding(coding), "chunked")) return make(Framing::kChunked, 0);
    return make(Framing::kUntilClose, 0);
  }
  const int32_t length = ContentLength(reply);
  if (length < -1) return nullptr;
  if (length == -1) return make(Framing::kUntilClose, 0);
  return make(Framing::kLength, length);
}

void Drain(BodyStream& body) {
  char scratch[kBodyBlockSize];
  int64_t total = 0;
  while (total <= kDrainLimit) {
    const long n = body.Receive(scratch, sizeof scratch, false);
    if (n <= 0) return;
    total += n;
  }
}


}  // namespace

std::string HttpBuildRequest(const HttpRequest& request, std::string_view host_name, int port,
                             std::string_view target, bool send_credentials, const FileStamp* stamp) {
  std::string text;
  text += MethodName(request.method);
  text += ' ';
  text += UrlEncodeTarget(target);
  if (request.pool != nullptr) {
    text += " HTTP/1.1\r\n";
  } else {
    text += " HTTP/1.0\r\n";
    text += "Connection: Keep-Alive\r\n";
  }
  text += "User-Agent: ";
  text += request.user_agent != nullptr ? request.user_agent : kDefaultUserAgent;
  text += "\r\n";
  text += "Host: ";
  text += host_name;
  text += ':';
  text += std::to_string(port);
  text += "\r\n";
  text += "Accept: */*\r\n";
  if (send_credentials) {
    text += "Authorization: Basic ";
    text += Base64Encode(request.user_name + ":" + request.password);
    text += "\r\n";
  }
  if (stamp != nullptr) {
    const std::string given = HttpFieldText(request.modified_text);
    text += "If-Modified-Since: ";
    text += given.empty() ? HttpFormatDate(*stamp) : given;
    text += "\r\n";
  }
  if (request.pool != nullptr) {
    const std::string tag = HttpFieldText(request.entity_tag);
    if (!tag.empty()) {
      text += "If-None-Match: ";
      text += tag;
      text += "\r\n";
    }
  }
  if (IsPost(request.method)) {
    text += "Content-Length: ";
    text += std::to_string(request.body.size());
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

namespace {

// Receives the reply header for a request sent; true when it arrived whole.
bool ReceiveReply(Transport& connection, const HttpRequest& request, std::string* reply, std::size_t reply_size,
                  TransferStatus& status, bool* any_byte = nullptr) {
  if (!SockReceiveHeader(connection, reply, reply_size, any_byte)) return false;
  // Over HTTP/1.1 interim replies (100 Continue and the like) come before
  // the real one; a few of them are passed over.
  for (int interim = 0; request.pool != nullptr && interim < 5; ++interim) {
    const int code = HttpStatusCode(*reply);
    if (code < 100 || code > 199 || code == 101) break;
    if (!SockReceiveHeader(connection, reply, reply_size)) return false;
  }
  Report(status, TS_RECEIVED_REPLY, reply->c_str());
  return true;
}

// Sends the request text (and a POST body) over an open connection and
// receives the reply header; the connection, or empty on failure.
Connection ExchangeOver(Connection connection, const HttpRequest& request, const std::string& text,
                        std::string* reply, std::size_t reply_size, TransferStatus& status,
                        bool* any_byte = nullptr) {
  if (any_byte != nullptr) *any_byte = false;
  Report(status, TS_SENDING_REQUEST, text.c_str());
  long sent = SockSendAll(*connection, text.data(), text.size(), text.size());
  if (sent >= 0 && IsPost(request.method) && !request.body.empty()) {
    sent = SockSendAll(*connection, request.body.data(), request.body.size(), request.body.size());
  }
  if (sent < 0) return Connection();
  Report(status, TS_WAITING_REPLY, nullptr);
  if (!ReceiveReply(*connection, request, reply, reply_size, status, any_byte)) return Connection();
  return connection;
}

void Fail(TransferStatus& status, const std::string& why) { Report(status, TS_FAILED, why.c_str()); }

// Asks the proxy for a tunnel to host:port; true once it answered 2xx. The
// reply header is read by peeking, so no byte of the tunnel is taken with it.
bool OpenTunnel(Transport& proxy, const HttpRequest& request, const Target& at, TransferStatus& status) {
  const std::string authority = at.host_name + ":" + std::to_string(at.port);
  std::string text = "CONNECT " + authority + " HTTP/1.0\r\n";
  text += "Host: " + authority + "\r\n";
  text += "User-Agent: ";
  text += request.user_agent != nullptr ? request.user_agent : kDefaultUserAgent;
  text += "\r\n\r\n";
  if (SockSendAll(proxy, text.data(), text.size(), text.size()) < 0) return false;
  std::string reply;
  if (!SockReceiveHeader(proxy, &reply, kReplyHeaderCapacity)) return false;
  const int code = HttpStatusCode(reply);
  if (code / 100 == 2) return true;
  Fail(status, "the proxy refused the tunnel (status " + std::to_string(code) + ")");
  return false;
}

// Kept-alive connections (HTTP/1.1, with a pool) grow their buffers with the
// line; the classic request's keep the fixed size.
SockBuffers BuffersFor(const HttpRequest& request) {
  return request.pool != nullptr ? SockBuffers::kSystem : SockBuffers::kFixed;
}

// The connection for one request to `at`: to the server or the proxy, a
// tunnel through the proxy for TLS, and the TLS handshake. Empty on failure.
Connection OpenFor(HttpRequest& request, const Target& at, TransferStatus& status) {
  const std::string& host = request.use_proxy ? request.proxy_host : at.host_name;
  const uint16_t port = request.use_proxy ? static_cast<uint16_t>(request.proxy_port) : at.port;
  Connection connection = SockConnect(host, port, status, BuffersFor(request));
  if (!connection || !at.secure) return connection;
  if (request.use_proxy && !OpenTunnel(*connection, request, at, status)) return Connection();
  std::string error;
  if (!request.tls) {
    request.tls = NewTlsClient(TlsSettings(), &error);
    if (!request.tls) {
      Fail(status, error);
      return Connection();
    }
  }
  connection = TlsHandshake(request.tls, std::move(connection), at.host_name, at.port, &error);
  if (!connection) {
    request.tls_refused = true;
    Fail(status, error);
  }
  return connection;
}

}  // namespace

Connection HttpExchange(const HttpRequest& request, const std::string& host, uint16_t port, const std::string& text,
                        std::string* reply, std::size_t reply_size, TransferStatus& status) {
  // SockConnect arms the deadline for connecting, sending and the header.
  const DeadlineScope deadline;
  reply->clear();
  Connection connection = SockConnect(host, port, status, BuffersFor(request));
  if (!connection) return Connection();
  return ExchangeOver(std::move(connection), request, text, reply, reply_size, status);
}

namespace {

// Where a 301 or 302 reply to the request at request.current_address leads;
// false when it names no address this fetch may follow.
bool MovedTo(const HttpRequest& request, std::string_view reply, std::string* next, Target* moved) {
  std::string location;
  if (!HttpFindHeader(&location, kAddressCapacity, "Location", reply)) return false;
  location = std::string(TrimBlanks(location));
  if (location.empty()) return false;
  *next = HasScheme(location, request.https) ? location
                                             : UrlResolve(location, request.current_address, kAddressCapacity);
  *next = CutToField(*next, kAddressCapacity);
  if (!HasScheme(*next, request.https)) return false;
  return SplitTarget(*next, request.use_proxy, request.https, moved);
}

// HttpTransact; with `redirects` > 0 the request was already led that many
// times, to request.current_address, which it asks first.
Connection Transact(HttpRequest& request, const FileStamp* stamp, std::string* reply, std::size_t reply_size,
                    TransferStatus& status, int redirects) {
  if (redirects == 0) request.current_address = CompleteAddress(request.address, request.https);
  request.reply_code = 0;
  request.tls_refused = false;
  Target at;
  if (!SplitTarget(request.current_address, request.use_proxy, request.https, &at)) return Connection();
  if (request.use_proxy && (request.proxy_port < 1 || request.proxy_port > 65535)) return Connection();

  // Credentials go only to the host, port and scheme that asked for them: a
  // redirect elsewhere does not carry them along, and what was asked for
  // over TLS never travels in the clear.
  bool credentials_sent = false;
  std::string asked_host;
  uint16_t asked_port = 0;
  bool asked_secure = false;
  const bool have_credentials = !request.user_name.empty() || !request.password.empty();
  int32_t busy_retries = 0;

  for (;;) {
    const bool send_credentials = credentials_sent && at.port == asked_port && at.secure == asked_secure &&
                                  EqualsNoCase(at.host_name, asked_host);
    const std::string text = HttpBuildRequest(request, at.host_name, at.port, at.target, send_credentials, stamp);
    if (request.pacer != nullptr && !PacerBeforeRequest(*request.pacer, at.host_name)) return Connection();
    // SockConnect arms the deadline for connecting, the tunnel, the TLS
    // handshake, sending and the header.
    const DeadlineScope deadline;
    reply->clear();  // no earlier reply may pass for this one's
    std::string key;
    Connection connection;
    if (request.pool != nullptr) {
      key = PoolKey(at.host_name, at.port, at.secure, request.proxy_host, request.proxy_port, request.use_proxy);
      connection = PoolTake(*request.pool, key);
    }
    if (connection) {
      // A kept-alive connection: the deadline covers sending and the header.
      SockStartDeadline();
      bool any_byte = false;
      connection = ExchangeOver(std::move(connection), request, text, reply, reply_size, status, &any_byte);
      // Dropped by the server while idle, before any byte of the reply: once
      // more on a new connection. A cancel or a time-out ends the fetch.
      if (!connection && (any_byte || SockLastWaitCancelled() || SockDeadlinePassed())) return Connection();
    }
    if (!connection) {
      connection = OpenFor(request, at, status);
      if (!connection) return Connection();
      if (request.pool != nullptr) {
        std::lock_guard<std::mutex> lock(request.pool->mutex);
        ++request.pool->opened;
      }
      connection = ExchangeOver(std::move(connection), request, text, reply, reply_size, status);
    }
    if (!connection) return Connection();

    const int code = HttpStatusCode(*reply);
    request.reply_code = code;
    std::unique_ptr<BodyStream> body;
    if (request.pool != nullptr) {
      body = KeptAliveBody(std::move(connection), request, *reply, key, request.pool);
      if (!body) return Connection();
    }
    if (code / 100 == 2 || code == 304) {
      status.bytes_received = 0;
      if (body) {
        status.expected_length = body->Announced();
        return Connection(std::move(body));
      }
      const int32_t length = ContentLength(*reply);
      if (length < -1) return Connection();
      status.expected_length = length;
      return connection;
    }
    // A body this fetch does not want is read (when short) so that the
    // connection serves the next request.
    if (body && body->WorthDraining()) Drain(*body);
    body.reset();
    if (code == 401 && have_credentials) {
      if (credentials_sent) return Connection();
      credentials_sent = true;
      asked_host = at.host_name;
      asked_port = at.port;
      asked_secure = at.secure;
      continue;
    }
    if ((code == 429 || code == 503) && request.pacer != nullptr && request.pacer->retry_after) {
      std::string value;
      const int64_t seconds = HttpFindHeader(&value, kFieldValueCapacity, "Retry-After", *reply)
                                  ? RetryAfterSeconds(value, static_cast<int64_t>(std::time(nullptr)))
                                  : -1;
      if (seconds < 0) return Connection();
      connection.reset();
      if (seconds > kMaxRetryAfterSeconds) {
        const std::string why = "the server asks to wait " + std::to_string(seconds) + " s (Retry-After), more than " +
                                std::to_string(kMaxRetryAfterSeconds);
        Report(status, TS_FAILED, why.c_str());
        return Connection();
      }
      if (busy_retries >= status.connect_attempts) {
        const std::string why = "the server is still busy after " + std::to_string(busy_retries) + " waits";
        Report(status, TS_FAILED, why.c_str());
        return Connection();
      }
      ++busy_retries;
      const std::string shown = std::to_string(seconds);
      Report(status, TS_WAITING_RETRY, shown.c_str());
      if (!SockPause(static_cast<int>(seconds * 1000))) return Connection();
      continue;
    }
    if (code == 301 || code == 302) {
      if (++redirects > kMaxRedirects) return Connection();
      std::string next;
      Target moved;
      if (!MovedTo(request, *reply, &next, &moved)) return Connection();
      request.current_address = next;
      at = moved;
      continue;
    }
    return Connection();
  }
}

}  // namespace

Connection HttpTransact(HttpRequest& request, const FileStamp* stamp, std::string* reply, std::size_t reply_size,
                        TransferStatus& status) {
  return Transact(request, stamp, reply, reply_size, status, 0);
}

bool BudgetTake(BodyBudget* budget, int64_t n) {
  if (budget == nullptr || n <= 0) return true;
  int64_t left = budget->left.load();
  while (left >= n) {
    if (budget->left.compare_exchange_weak(left, left - n)) return true;
  }
  return false;
}

void BudgetGive(BodyBudget* budget, int64_t n) {
  if (budget != nullptr && n > 0) budget->left.fetch_add(n);
}

void ReleaseHeld(BodyInMemory& memory) {
  BudgetGive(memory.budget, memory.taken);
  memory.taken = 0;
  memory.held = false;
  std::string().swap(memory.bytes);
}

int HttpReceiveBody(Connection connection, const std::string& path, const FileStamp* stamp, TransferStatus& status,
                    FileFailure* storage, std::string* held, BodyInMemory* memory) {
  if (held != nullptr) held->clear();
  if (memory != nullptr) ReleaseHeld(*memory);
  const int64_t start = Milliseconds();
  status.elapsed = 0;
  Report(status, TS_RECEIVING, nullptr);
  if (!connection) return 0;

  // A body announced longer than the memory limit goes to its file at once;
  // else it is held until it grows past the limit or the shared budget.
  bool in_memory = memory != nullptr && memory->limit > 0 &&
                   (status.expected_length < 0 || static_cast<std::size_t>(status.expected_length) <= memory->limit);
  if (in_memory && status.expected_length > 0) memory->bytes.reserve(static_cast<std::size_t>(status.expected_length));

  // The body goes to a temporary beside the file and replaces whatever is
  // under the name (a link or a FIFO included) only once it is whole.
  FileReplacement file;
  file.durable = false;  // the run syncs its copy once, before it saves the map
  auto fail_storage = [&] {
    if (storage != nullptr) *storage = file.failure;
    return 0;
  };
  if (!in_memory && !BeginReplace(file, path)) return fail_storage();

  // The body may take as long as it needs while it keeps coming: every
  // kPaceBytes received give it the time-out again.
  const DeadlineScope deadline;
  SockStartDeadline();

  bool complete = true;
  char block[kBodyBlockSize + 1];
  for (;;) {
    const long n = SockReceiveBlock(*connection, block, kBodyBlockSize, &status);
    if (n < 0) {
      complete = false;
      break;
    }
    if (n == 0) break;
    const int64_t elapsed = Milliseconds() - start;
    status.elapsed = elapsed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(elapsed);
    Report(status, TS_RECEIVING, nullptr);
    if (in_memory) {
      if (memory->bytes.size() + static_cast<std::size_t>(n) <= memory->limit && BudgetTake(memory->budget, n)) {
        memory->taken += n;
        memory->bytes.append(block, static_cast<std::size_t>(n));
        continue;
      }
      // Past the limit or the budget: the body goes on in its file.
      in_memory = false;
      const bool begun = BeginReplace(file, path);
      const bool moved = begun && ReplaceWrite(file, memory->bytes.data(), memory->bytes.size());
      ReleaseHeld(*memory);
      if (!begun) return fail_storage();
      if (!moved) {
        complete = false;
        break;
      }
    }
    if (!ReplaceWrite(file, block, static_cast<std::size_t>(n))) {
      complete = false;
      break;
    }
  }
  connection.reset();
  if (status.expected_length >= 0 && status.bytes_received != status.expected_length) complete = false;
  if (in_memory) {
    if (complete) {
      memory->held = true;
      return 1;
    }
    ReleaseHeld(*memory);
    return 0;
  }
  if (complete && stamp != nullptr) StampToFile(*stamp, file.file);
  if (complete && (held != nullptr ? KeepReplaceTemp(file, held) : CommitReplace(file))) return 1;
  if (storage != nullptr) *storage = file.failure;
  AbandonReplace(file);
  return 0;
}

int HttpStoreBody(std::string_view bytes, const std::string& path, const FileStamp* stamp, FileFailure* storage,
                  std::string* held) {
  if (held != nullptr) held->clear();
  FileReplacement file;
  file.durable = false;  // the run syncs its copy once, before it saves the map
  if (BeginReplace(file, path) && ReplaceWrite(file, bytes.data(), bytes.size())) {
    if (stamp != nullptr) StampToFile(*stamp, file.file);
    if (held != nullptr ? KeepReplaceTemp(file, held) : CommitReplace(file)) return 1;
  }
  if (storage != nullptr) *storage = file.failure;
  AbandonReplace(file);
  return 0;
}

namespace {

void ClearReplyFields(HttpRequest& request) {
  request.reply_last_modified.clear();
  request.reply_etag.clear();
  request.content_type.clear();
  request.body_path.clear();
  ReleaseHeld(request.memory);
}

// What a fetch keeps of a 2xx reply besides its body.
void NoteStoredReply(HttpRequest& request, std::string_view reply) {
  HttpFindHeader(&request.content_type, kFieldValueCapacity, "Content-Type", reply);
  std::string value;
  if (HttpFindHeader(&value, kFieldValueCapacity, "Last-Modified", reply)) {
    request.reply_last_modified = HttpFieldText(TrimBlanks(value));
  }
  if (HttpFindHeader(&value, kFieldValueCapacity, "ETag", reply)) request.reply_etag = HttpFieldText(TrimBlanks(value));
}

// Receives a 2xx reply's body as HttpFetch stores it: 1 when stored.
int ReceiveStoredBody(Connection connection, HttpRequest& request, std::string_view reply, TransferStatus& status) {
  NoteStoredReply(request, reply);
  StampNow(&request.body_stamp);
  return HttpReceiveBody(std::move(connection), request.local_file_path, &request.body_stamp, status,
                         &request.storage_failure, request.hold_body ? &request.body_path : nullptr, &request.memory);
}

int FetchFrom(HttpRequest& request, TransferStatus& status, int redirects) {
  ClearReplyFields(request);
  std::string reply;
  Connection connection = Transact(request, request.if_modified_since, &reply, kReplyHeaderCapacity, status, redirects);
  if (!connection) return kFetchFailed;
  const int code = HttpStatusCode(reply);
  if (code / 100 == 2) {
    return ReceiveStoredBody(std::move(connection), request, reply, status)
               ? kFetchStored
               : kFetchFailed;
  }
  if (code == 304) return kFetchNotModified;
  return kFetchFailed;
}

}  // namespace

int HttpFetch(HttpRequest& request, TransferStatus& status) { return FetchFrom(request, status, 0); }

int HttpFetchMoved(HttpRequest& request, TransferStatus& status) { return FetchFrom(request, status, 1); }

std::string HttpFieldText(std::string_view text) {
  if (text.size() >= kFieldValueCapacity) return std::string();
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E) return std::string();
  }
  return std::string(text);
}

int HttpStatusCode(std::string_view reply) {
  std::size_t i = 0;
  while (i < reply.size() && i < 20 && reply[i] != ' ') ++i;
  if (i < reply.size()) ++i;  // the blank after the protocol
  std::size_t end = i;
  while (end < reply.size() && end - i < 3 && reply[end] != ' ') ++end;
  std::string_view code = reply.substr(i, end - i);
  std::size_t k = 0;
  while (k < code.size() && code[k] == ' ') ++k;
  int value = 0;
  for (; k < code.size() && code[k] >= '0' && code[k] <= '9'; ++k) value = value * 10 + (code[k] - '0');
  return value;
}

bool HttpFindHeader(std::string* out, std::size_t out_size, std::string_view name, std::string_view reply) {
  out->clear();
  const std::size_t length = reply.size();
  // Past the status line, as HttpStatusCode reads it.
  std::size_t i = 0;
  while (i < length && i < 20 && reply[i] != ' ') ++i;
  if (i < length) ++i;
  std::size_t code_end = i;
  while (code_end < length && code_end - i < 3 && reply[code_end] != ' ') ++code_end;
  const std::size_t cr = reply.find('\r', code_end);
  std::size_t at = cr == std::string_view::npos ? 0 : cr + 2;

  for (;;) {
    if (at >= length) return false;
    // The name ends at the first ":" within its capacity (one standing just
    // past it still ends it).
    const std::size_t limit = std::min(length, at + (kFieldNameCapacity - 1));
    const void* hit = std::memchr(reply.data() + at, ':', limit - at);
    const std::size_t colon =
        hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - reply.data()) : limit;
    if (colon >= length || reply[colon] != ':') return false;
    const std::string_view field = reply.substr(at, colon - at);
    at = colon + 1;
    std::string_view value;
    for (;;) {
      while (at < length && (reply[at] == ' ' || reply[at] == '\t')) ++at;
      const std::size_t value_end = reply.find('\r', at);
      if (value_end == std::string_view::npos) return false;
      value = reply.substr(at, std::min(value_end - at, kFieldValueCapacity - 1));
      at = value_end + 2;
      // A line that begins with a blank or a tab continues the field and
      // replaces what was read so far.
      if (at < length && (reply[at] == ' ' || reply[at] == '\t')) continue;
      break;
    }
    if (EqualsNoCase(field, name)) {
      const std::size_t keep = out_size == 0 ? 0 : out_size - 1;
      out->assign(value.substr(0, std::min(keep, value.size())));
      return true;
    }
  }
}

int HttpFetchBytes(HttpRequest& request, TransferStatus& status, std::size_t limit, std::string* body, int* code) {
  body->clear();
  std::string reply;
  Connection connection = HttpTransact(request, nullptr, &reply, kReplyHeaderCapacity, status);
  *code = HttpStatusCode(reply);
  if (!connection || *code / 100 != 2) return 0;
  const int64_t start = Milliseconds();
  status.elapsed = 0;
  Report(status, TS_RECEIVING, nullptr);
  const DeadlineScope deadline;
  SockStartDeadline();
  char block[kBodyBlockSize];
  while (body->size() < limit) {
    const std::size_t room = limit - body->size();
    const long n = SockReceiveBlock(*connection, block, room < sizeof block ? room : sizeof block, &status);
    if (n < 0) return 0;
    if (n == 0) break;
    body->append(block, static_cast<std::size_t>(n));
    const int64_t elapsed = Milliseconds() - start;
    status.elapsed = elapsed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(elapsed);
    Report(status, TS_RECEIVING, nullptr);
  }
  // Cut at the limit is as good as whole; short of the announced length is not.
  if (body->size() < limit && status.expected_length >= 0 && status.bytes_received != status.expected_length) {
    return 0;
  }
  return 1;
}

namespace {

// Another transport used without owning it: dropping this one closes nothing.
class Borrowed final : public Transport {
 public:
  explicit Borrowed(Transport& inner) : inner_(inner) {}
  long Send(const char* data, std::size_t length) override { return inner_.Send(data, length); }
  bool SendAtOnce() override { return inner_.SendAtOnce(); }

 protected:
  long ReceiveStream(char* buffer, std::size_t length, bool peek) override {
    return inner_.Receive(buffer, length, peek);
  }

 private:
  Transport& inner_;
};

// The target of a request that may be pipelined, and its pool key.
bool PipelineTarget(const HttpRequest& request, Target* at, std::string* key) {
  if (request.pool == nullptr || request.method != HttpMethod::kGet || !request.body.empty() || request.use_proxy) {
    return false;
  }
  // A 401 is answered by asking again with the credentials.
  if (!request.user_name.empty() || !request.password.empty()) return false;
  if (!SplitTarget(CompleteAddress(request.address, request.https), false, request.https, at)) return false;
  if (request.pacer != nullptr && PacerDelay(*request.pacer, at->host_name) > 0) return false;
  *key = PoolKey(at->host_name, at->port, at->secure, std::string(), 0, false);
  return true;
}

// The outcome in a batch of a reply that is no 2xx or 304, to a request
// without credentials, as HttpTransact would take it: kFetchAgain (asked
// again on its own), kFetchMoved (the redirect's target in
// request.current_address) or kFetchFailed.
int OutcomeOfRefusal(HttpRequest& request, std::string_view reply, int code) {
  if ((code == 429 || code == 503) && request.pacer != nullptr && request.pacer->retry_after) return kFetchAgain;
  if (code == 301 || code == 302) {
    std::string next;
    Target moved;
    if (!MovedTo(request, reply, &next, &moved)) return kFetchFailed;
    request.current_address = next;
    return kFetchMoved;
  }
  return kFetchFailed;  // as a lone fetch fails
}

}  // namespace

std::string HttpPipelineKey(const HttpRequest& request) {
  Target at;
  std::string key;
  return PipelineTarget(request, &at, &key) ? key : std::string();
}

PipelineResult HttpFetchPipelined(std::span<HttpRequest* const> requests, std::span<TransferStatus* const> statuses,
                                  std::span<int> outcomes, PipelineTurn turn, Connection* warm) {
  PipelineResult result;
  const std::size_t count = requests.size();
  if (count < 2 || count > kPipelineDepth || statuses.size() != count || outcomes.size() != count) return result;
  std::string key;
  std::string text;
  std::vector<std::size_t> ends;  // where each request's text ends in `text`
  std::vector<Target> targets(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string own;
    if (!PipelineTarget(*requests[i], &targets[i], &own) || (i > 0 && own != key)) return result;
    key = std::move(own);
    const HttpRequest& request = *requests[i];
    text += HttpBuildRequest(request, targets[i].host_name, targets[i].port, targets[i].target, false,
                             request.if_modified_since);
    ends.push_back(text.size());
  }
  ConnectionPool& pool = *requests[0]->pool;
  Connection connection = warm != nullptr && *warm ? std::move(*warm) : PoolTakeProven(pool, key);
  if (!connection) return result;
  for (std::size_t i = 0; i < count; ++i) {
    HttpRequest& request = *requests[i];
    ClearReplyFields(request);
    request.current_address = CompleteAddress(request.address, request.https);
    request.reply_code = 0;
    request.tls_refused = false;
    outcomes[i] = kFetchAgain;
    // Each request still takes its turn at its host (they are free now).
    if (request.pacer != nullptr && !PacerBeforeRequest(*request.pacer, targets[i].host_name)) return result;
  }
  const DeadlineScope deadline;
  if (turn.call != nullptr) turn.call(turn.user, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = i == 0 ? 0 : ends[i - 1];
    const std::string own = text.substr(from, ends[i] - from);
    Report(*statuses[i], TS_SENDING_REQUEST, own.c_str());
  }
  result.sent = true;
  // A kept-alive connection: the deadline covers sending and each header.
  SockStartDeadline();
  if (SockSendAll(*connection, text.data(), text.size(), text.size()) < 0) return result;
  for (std::size_t i = 0; i < count; ++i) Report(*statuses[i], TS_WAITING_REPLY, nullptr);

  bool open = true;  // the next reply can be read
  for (std::size_t i = 0; i < count && open; ++i) {
    HttpRequest& request = *requests[i];
    TransferStatus& status = *statuses[i];
    if (i > 0) {
      if (turn.call != nullptr) turn.call(turn.user, i);
      SockStartDeadline();
    }
    std::string reply;
    if (!ReceiveReply(*connection, request, &reply, kReplyHeaderCapacity, status)) break;
    const int code = HttpStatusCode(reply);
    request.reply_code = code;
    // A server that kept the connection over HTTP/1.1 and now answers
    // otherwise is not to be trusted with what follows.
    if (!StartsWithNoCase(reply, "HTTP/1.1")) break;
    std::unique_ptr<BodyStream> body =
        KeptAliveBody(Connection(new Borrowed(*connection)), request, reply, key, nullptr);
    if (!body) break;
    int outcome = kFetchFailed;
    if (code / 100 == 2 || code == 304) {
      status.bytes_received = 0;
      status.expected_length = body->Announced();
      outcome = kFetchNotModified;
      if (code != 304) {
        if (!ReceiveStoredBody(Connection(new Borrowed(*body)), request, reply, status)) break;
        outcome = kFetchStored;
      }
    } else {
      outcome = OutcomeOfRefusal(request, reply, code);
      // The body nobody wants is read when short; else nothing can follow.
      if (!body->WorthDraining()) {
        if (outcome == kFetchFailed) {
          outcomes[i] = outcome;
          result.done = i + 1;
        }
        break;
      }
      Drain(*body);
    }
    // A body that ends with the connection (no length given) or a reply that
    // closes it ends the batch after itself.
    open = body->Reusable();
    const std::string_view unread = body->Unread();
    if (!unread.empty()) connection->PutBack(std::string(unread), 0);
    outcomes[i] = outcome;
    result.done = i + 1;
  }
  if (result.done == count && open && connection->PutBackSize() == 0) PoolGive(pool, key, std::move(connection), true);
  return result;
}

}  // namespace orv
