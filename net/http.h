#pragma once
// One HTTP fetch into a local file: completion, proxy, redirects, Basic
// credentials after a 401, If-Modified-Since. HTTP/1.0 with a connection per
// request, or HTTP/1.1 over kept-alive connections (chunked bodies decoded)
// when the request names a connection pool.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/connection_pool.h"
#include "net/pacing.h"
#include "net/socket.h"
#include "net/tls.h"
#include "net/file_stamp.h"
#include "net/transfer_status.h"
#include "platform/files.h"

namespace orv {

inline constexpr int kFetchFailed = 0;
inline constexpr int kFetchStored = 1;
inline constexpr int kFetchNotModified = 304;

// A reply header (status line, fields, blank line) must fit in this many
// bytes less one; real servers' headers do, a longer one fails the fetch.
inline constexpr std::size_t kReplyHeaderCapacity = 65536;
// Redirects followed within one fetch; one more fails it.
inline constexpr int kMaxRedirects = 20;
inline constexpr std::size_t kFieldValueCapacity = 4096;  // 4095 characters
inline constexpr std::size_t kFieldNameCapacity = 256;    // 255 characters
inline constexpr std::size_t kContentLengthDigits = 9;
inline constexpr const char* kDefaultUserAgent = "Mozilla/3.0b4Gold (WinNT; I)";

// Memory that bodies held at once by several fetches share (bytes still free).
struct BodyBudget {
  std::atomic<int64_t> left{0};
};
// Takes n bytes of the budget (always true without one); false, nothing
// taken, when fewer are left.
bool BudgetTake(BodyBudget* budget, int64_t n);
void BudgetGive(BodyBudget* budget, int64_t n);

// A body received into memory instead of a file: no temporary is made while
// it stays within `limit` bytes and the budget has room for it; one that
// grows past either goes to its file as it would have (the bytes held
// written first).
struct BodyInMemory {
  std::size_t limit = 0;          // 0: every body goes to its file
  BodyBudget* budget = nullptr;   // shared with other fetches (null: the limit alone)
  // Written: the body stored is in `bytes` (no file made, the local file
  // untouched); `taken` of them are the budget's, given back by whoever
  // drops them (see ReleaseHeld).
  bool held = false;
  std::string bytes;
  int64_t taken = 0;
};
// Drops the bytes held and gives the budget its share back.
void ReleaseHeld(BodyInMemory& memory);

// The request method.
enum class HttpMethod : int32_t { kGet = 0, kPost = 1, kHead = 2 };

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
  // With if_modified_since: the date sent instead of the stamp's, as the
  // server gave it in Last-Modified (empty: the stamp's date).
  std::string modified_text;
  // With a pool: If-None-Match is sent with this entity tag (empty: none).
  std::string entity_tag;
  // Null: HTTP/1.0, a new connection for every request, read to its end.
  // Else HTTP/1.1: connections to the same place are kept alive in the pool
  // between requests, bodies end where their length or last chunk says, and
  // a kept-alive connection the server dropped before any byte of the reply
  // is tried once more on a new connection.
  ConnectionPool* pool = nullptr;
  HttpMethod method = HttpMethod::kGet;
  std::string body;
  // Null: every request goes out at once and a 429 or 503 fails the fetch.
  // Else each request to a host waits for the host's delay, and a 429 or
  // 503 with Retry-After is asked again after the wait (at most
  // connect_attempts times, each wait at most kMaxRetryAfterSeconds).
  HostPacer* pacer = nullptr;
  // "https://" addresses (any case) are fetched over TLS; when false they are
  // no web addresses and get "http://" put in front like any other text.
  bool https = false;
  // The run's TLS client (verification, sessions); null: one made for this
  // fetch that verifies against the system's trust store.
  TlsClientHandle tls;
  // Written by HttpFetch: the validators of the reply that was stored (empty
  // when it gave none, or one that is no printable text).
  std::string reply_last_modified;
  std::string reply_etag;
  // True: a stored body stays in its temporary beside local_file_path, named
  // in body_path, and the caller puts it in place (or removes it); the local
  // file is not touched. False: the body replaces the local file.
  bool hold_body = false;
  std::string body_path;        // written with hold_body: the body's temporary ("" when none was stored)
  // A body of at most memory.limit bytes stays in memory.bytes (memory.held;
  // no file is made and body_path is ""): the caller writes it where it goes,
  // with the time in body_stamp. Longer ones are stored as hold_body says.
  BodyInMemory memory;
  FileStamp body_stamp;         // written: when the stored body arrived (the time its file gets)
  FileFailure storage_failure;  // written: why the body could not be stored (error 0: it could)
  std::string content_type;     // written: the stored reply's Content-Type ("" when it had none)
  int32_t reply_code = 0;       // written: the status code of the last reply (0: none arrived)
  bool tls_refused = false;     // written: the TLS handshake failed (a certificate refused, mostly)
};

// 0 failed, 1 fetched and stored, 304 not modified. The body is stored only
// when it arrived complete; otherwise an earlier local file stays as it was.
int HttpFetch(HttpRequest& request, TransferStatus& status);

// Requests sent back to back on one connection at most.
inline constexpr std::size_t kPipelineDepth = 4;
// Outcomes of a request sent back to back that its own fetch must finish:
// made again by HttpFetch, or (a redirect received) by HttpFetchMoved.
inline constexpr int kFetchAgain = -1;
inline constexpr int kFetchMoved = -2;

// The pool key under which `request` may go out back to back with others
// (see HttpFetchPipelined): a plain GET over a pool, straight to the server,
// without credentials and without a delay for its host. Empty when it may not.
std::string HttpPipelineKey(const HttpRequest& request);

// Called with a request's index in the batch before its reply is read
// (before sending for the first): every earlier request's outcome is final.
struct PipelineTurn {
  void (*call)(void* user, std::size_t index) = nullptr;
  void* user = nullptr;
};

struct PipelineResult {
  std::size_t done = 0;  // replies read: the outcomes of the first `done` requests are set
  bool sent = false;     // the requests went out (false: nothing was asked)
};

// Fetches 2 to kPipelineDepth requests of one HttpPipelineKey over one idle
// connection of their pool that is proven (PoolTakeProven): all sent at once
// and the replies read in order. outcomes[i] gets what HttpFetch would have
// returned for the reply (a 2xx or 304 stored as HttpFetch stores it, an
// error status kFetchFailed), kFetchMoved for a redirect (its target in
// current_address) and kFetchAgain for a request to be made again on its own
// (a 429 or 503 to wait for, and every request whose reply was not read).
// A reply that breaks off, is no HTTP/1.1 one, or leaves the connection
// unusable ends the batch: the connection is closed, and goes back to the
// pool only when every reply was read and it stays open. Nothing is sent
// without such a connection, or when the requests do not all share one key.
// With `warm` holding a proven connection of their key (taken from the pool
// by the caller), that one is used; it is left there when nothing was sent.
PipelineResult HttpFetchPipelined(std::span<HttpRequest* const> requests, std::span<TransferStatus* const> statuses,
                                  std::span<int> outcomes, PipelineTurn turn = {}, Connection* warm = nullptr);
// HttpFetch for a request whose redirect was received already (kFetchMoved):
// from request.current_address on, counted as one redirect.
int HttpFetchMoved(HttpRequest& request, TransferStatus& status);

// Fetches the body into memory instead of a file, reading at most `limit`
// bytes of it (a longer body is cut there). `code` gets the status code of
// the last reply header that arrived, 0 when none did. 1 when a 2xx body
// arrived whole or up to the limit, else 0.
int HttpFetchBytes(HttpRequest& request, TransferStatus& status, std::size_t limit, std::string* body, int* code);

// Sends the request (following redirects, answering one 401 with the
// credentials) until a 2xx or 304 reply header is in `reply`; the open
// connection, ready for the body, or empty on failure. Sets the status
// record's bytes received to 0 and its expected length (-1 when not given).
Connection HttpTransact(HttpRequest& request, const FileStamp* stamp, std::string* reply, std::size_t reply_size,
                        TransferStatus& status);
// The request text for `target` on host_name:port.
std::string HttpBuildRequest(const HttpRequest& request, std::string_view host_name, int port,
                             std::string_view target, bool send_credentials, const FileStamp* stamp);
// Connects to host:port, sends the text (and a POST body), receives the reply
// header; the connection, or empty on failure.
Connection HttpExchange(const HttpRequest& request, const std::string& host, uint16_t port, const std::string& text,
                        std::string* reply, std::size_t reply_size, TransferStatus& status);
// Copies the body into a temporary file beside `path`, stamps it and renames
// it over `path` once the body is complete; closes the connection. 1 when
// stored, else 0 (the temporary file is removed, `path` is untouched); when
// the file system refused the body, *storage (optional) says where and why.
// With `held`, the complete body stays in its temporary, named in *held, and
// `path` is untouched either way. With `memory` (see BodyInMemory), a body
// within its limit is received there and no file is touched.
int HttpReceiveBody(Connection connection, const std::string& path, const FileStamp* stamp, TransferStatus& status,
                    FileFailure* storage = nullptr, std::string* held = nullptr, BodyInMemory* memory = nullptr);
// Stores a body held in memory the way HttpReceiveBody stores one: a
// temporary beside `path` (the mode of the file there), given `stamp`'s time
// and renamed over `path`, or with `held` kept and named there. 1 when
// stored; else 0, nothing left behind, *storage (optional) saying why.
int HttpStoreBody(std::string_view bytes, const std::string& path, const FileStamp* stamp, FileFailure* storage,
                  std::string* held = nullptr);
// A text fit to go on a request line: printable ASCII only, at most
// kFieldValueCapacity - 1 characters. Empty when `text` is not.
std::string HttpFieldText(std::string_view text);
// The status code of the reply's status line, 0 when it holds no number.
int HttpStatusCode(std::string_view reply);
// True and the value (cut to out_size - 1 characters) of the first field
// named `name` (ASCII case ignored), else false.
bool HttpFindHeader(std::string* out, std::size_t out_size, std::string_view name, std::string_view reply);

}  // namespace orv
