#include "net/http.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <ctime>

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

}  // namespace

std::string HttpBuildRequest(const HttpRequest& request, std::string_view host_name, int port,
                             std::string_view target, bool send_credentials, const FileStamp* stamp) {
  std::string text;
  text += MethodName(request.method);
  text += ' ';
  text += UrlEncodeTarget(target);
  text += " HTTP/1.0\r\n";
  text += "Connection: Keep-Alive\r\n";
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
    text += "If-Modified-Since: ";
    text += HttpFormatDate(*stamp);
    text += "\r\n";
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

// Sends the request text (and a POST body) over an open connection and
// receives the reply header; the connection, or empty on failure.
Connection ExchangeOver(Connection connection, const HttpRequest& request, const std::string& text,
                        std::string* reply, std::size_t reply_size, TransferStatus& status) {
  Report(status, TS_SENDING_REQUEST, text.c_str());
  long sent = SockSendAll(*connection, text.data(), text.size(), text.size());
  if (sent >= 0 && IsPost(request.method) && !request.body.empty()) {
    sent = SockSendAll(*connection, request.body.data(), request.body.size(), request.body.size());
  }
  if (sent < 0) return Connection();
  Report(status, TS_WAITING_REPLY, nullptr);
  if (!SockReceiveHeader(*connection, reply, reply_size)) return Connection();
  Report(status, TS_RECEIVED_REPLY, reply->c_str());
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

// The connection for one request to `at`: to the server or the proxy, a
// tunnel through the proxy for TLS, and the TLS handshake. Empty on failure.
Connection OpenFor(HttpRequest& request, const Target& at, TransferStatus& status) {
  const std::string& host = request.use_proxy ? request.proxy_host : at.host_name;
  const uint16_t port = request.use_proxy ? static_cast<uint16_t>(request.proxy_port) : at.port;
  Connection connection = SockConnect(host, port, status);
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
  if (!connection) Fail(status, error);
  return connection;
}

}  // namespace

Connection HttpExchange(const HttpRequest& request, const std::string& host, uint16_t port, const std::string& text,
                        std::string* reply, std::size_t reply_size, TransferStatus& status) {
  // SockConnect arms the deadline for connecting, sending and the header.
  const DeadlineScope deadline;
  reply->clear();
  Connection connection = SockConnect(host, port, status);
  if (!connection) return Connection();
  return ExchangeOver(std::move(connection), request, text, reply, reply_size, status);
}

Connection HttpTransact(HttpRequest& request, const FileStamp* stamp, std::string* reply, std::size_t reply_size,
                        TransferStatus& status) {
  request.current_address = CompleteAddress(request.address, request.https);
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
  int redirects = 0;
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
    Connection connection = OpenFor(request, at, status);
    if (!connection) return Connection();
    connection = ExchangeOver(std::move(connection), request, text, reply, reply_size, status);
    if (!connection) return Connection();

    const int code = HttpStatusCode(*reply);
    if (code / 100 == 2 || code == 304) {
      const int32_t length = ContentLength(*reply);
      if (length < -1) return Connection();
      status.bytes_received = 0;
      status.expected_length = length;
      return connection;
    }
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
      std::string location;
      if (!HttpFindHeader(&location, kAddressCapacity, "Location", *reply)) return Connection();
      location = std::string(TrimBlanks(location));
      if (location.empty()) return Connection();
      std::string next = HasScheme(location, request.https)
                             ? location
                             : UrlResolve(location, request.current_address, kAddressCapacity);
      next = CutToField(next, kAddressCapacity);
      if (!HasScheme(next, request.https)) return Connection();
      Target moved;
      if (!SplitTarget(next, request.use_proxy, request.https, &moved)) return Connection();
      request.current_address = next;
      at = moved;
      continue;
    }
    return Connection();
  }
}

int HttpReceiveBody(Connection connection, const std::string& path, const FileStamp* stamp, TransferStatus& status,
                    FileFailure* storage) {
  const int64_t start = Milliseconds();
  status.elapsed = 0;
  Report(status, TS_RECEIVING, nullptr);
  if (!connection) return 0;

  // The body goes to a temporary beside the file and replaces whatever is
  // under the name (a link or a FIFO included) only once it is whole.
  FileReplacement file;
  if (!BeginReplace(file, path)) {
    if (storage != nullptr) *storage = file.failure;
    return 0;
  }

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
    if (!ReplaceWrite(file, block, static_cast<std::size_t>(n))) {
      complete = false;
      break;
    }
  }
  connection.reset();
  if (status.expected_length >= 0 && status.bytes_received != status.expected_length) complete = false;
  if (complete && stamp != nullptr) StampToFile(*stamp, file.file);
  if (complete && CommitReplace(file)) return 1;
  if (storage != nullptr) *storage = file.failure;
  AbandonReplace(file);
  return 0;
}

int HttpFetch(HttpRequest& request, TransferStatus& status) {
  std::string reply;
  Connection connection = HttpTransact(request, request.if_modified_since, &reply, kReplyHeaderCapacity, status);
  if (!connection) return kFetchFailed;
  const int code = HttpStatusCode(reply);
  if (code / 100 == 2) {
    FileStamp arrived;
    StampNow(&arrived);
    return HttpReceiveBody(std::move(connection), request.local_file_path, &arrived, status,
                           &request.storage_failure)
               ? kFetchStored
               : kFetchFailed;
  }
  if (code == 304) return kFetchNotModified;
  return kFetchFailed;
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
    std::size_t colon = at;
    while (colon < length && colon - at < kFieldNameCapacity - 1 && reply[colon] != ':') ++colon;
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

}  // namespace orv
