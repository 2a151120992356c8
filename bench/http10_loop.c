/* The bench's baseline fetcher: the cheapest sequential copier there can be.
 * It reads a list of paths (one a line), fetches each from HOST:PORT in turn
 * and writes each body to OUTDIR/N (N = line number).  No parsing of pages,
 * no names, no map: what is left is the connection and the file.
 *
 *   http10_loop HOST PORT LIST OUTDIR          one HTTP/1.0 connection per request
 *   http10_loop HOST PORT LIST OUTDIR keep     one kept-alive HTTP/1.1 connection
 *   http10_loop HOST PORT LIST OUTDIR parts    one HTTP/1.0 connection per request,
 *                                              with the calls Orvale's `connections 1`
 *                                              makes for each connection and file
 *
 * Keep mode reads bodies by Content-Length (what a static server sends) and
 * opens a new connection only when the server closes the kept one.
 *
 * Parts mode is the floor under `orvale-c1`: a socket that does not block,
 * its ten options set one by one, the connect waited for with poll and its
 * result read back, every receive that would block waited for with poll,
 * the body read by Content-Length and the connection closed by the client
 * as soon as it is in; each body stored the way the copy stores a file (a
 * stat of the directory, an lstat of the name it replaces, a temporary made
 * with O_EXCL, its time stamp set, closed and renamed over the name).  Still
 * no parsing, no names, no map, no rewriting.
 *
 * Prints the number of bodies written; exits 1 when any request failed.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBuf = 65536, kMaxHeader = 16384 };

static struct sockaddr_in g_addr;
static int g_parts;

enum { kSliceMs = 25, kSlices = 400 }; /* the copier's slice; 10 s in all */

/* Waits for `events` on fd in slices of kSliceMs, as the copier does, at
 * most kSlices of them; 1 when ready. */
static int wait_for(int fd, short events) {
  for (int i = 0; i < kSlices; ++i) {
    struct pollfd p = {fd, events, 0};
    int r = poll(&p, 1, kSliceMs);
    if (r == 1) return 1;
    if (r < 0 && errno != EINTR) return 0;
  }
  return 0;
}

static int open_conn(void) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (g_parts ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return -1;
  int one = 1;
  if (g_parts) {
    const int zero = 0, buffer = 8192;
    const struct linger off = {0, 0};
    setsockopt(fd, SOL_SOCKET, SO_DEBUG, &zero, sizeof zero);
    setsockopt(fd, SOL_SOCKET, SO_DONTROUTE, &zero, sizeof zero);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &zero, sizeof zero);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    /* The copier's "don't linger" and "linger" options both come to SO_LINGER. */
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &zero, sizeof zero);
    setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &zero, sizeof zero);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &zero, sizeof zero);
  } else {
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  if (connect(fd, (struct sockaddr*)&g_addr, sizeof g_addr) != 0) {
    int error = errno;
    if (g_parts && error == EINPROGRESS) {
      socklen_t length = sizeof error;
      if (wait_for(fd, POLLOUT) && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        return fd;
      }
    }
    close(fd);
    return -1;
  }
  return fd;
}

/* recv, waiting with poll while a socket that does not block has nothing. */
static ssize_t receive(int fd, char* p, size_t n) {
  for (;;) {
    ssize_t r = recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && g_parts && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLIN)) return -1;
      continue;
    }
    return r;
  }
}

static int send_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

/* Finds the end of the header in buf[0..n); returns its length or 0. */
static size_t header_end(const char* buf, size_t n) {
  for (size_t i = 3; i < n; ++i)
    if (buf[i] == '\n' && buf[i - 1] == '\r' && buf[i - 2] == '\n' && buf[i - 3] == '\r') return i + 1;
  return 0;
}

/* Content-Length of a header, or -1 when there is none. */
static long long content_length(const char* h, size_t n) {
  const char* end = h + n;
  for (const char* p = h; p < end;) {
    const char* eol = memchr(p, '\n', (size_t)(end - p));
    if (!eol) break;
    if ((size_t)(eol - p) > 15 && strncasecmp(p, "Content-Length:", 15) == 0) return strtoll(p + 15, NULL, 10);
    p = eol + 1;
  }
  return -1;
}

static int header_says_close(const char* h, size_t n) {
  const char* end = h + n;
  for (const char* p = h; p < end;) {
    const char* eol = memchr(p, '\n', (size_t)(end - p));
    if (!eol) break;
    if ((size_t)(eol - p) > 11 && strncasecmp(p, "Connection:", 11) == 0) {
      for (const char* q = p + 11; q + 5 <= eol; ++q)
        if (strncasecmp(q, "close", 5) == 0) return 1;
    }
    p = eol + 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s HOST PORT LIST OUTDIR [keep]\n", argv[0]);
    return 2;
  }
  const char* host = argv[1];
  int keep = argc > 5 && strcmp(argv[5], "keep") == 0;
  g_parts = argc > 5 && strcmp(argv[5], "parts") == 0;
  memset(&g_addr, 0, sizeof g_addr);
  g_addr.sin_family = AF_INET;
  g_addr.sin_port = htons((unsigned short)atoi(argv[2]));
  if (inet_pton(AF_INET, host, &g_addr.sin_addr) != 1) {
    fprintf(stderr, "http10_loop: HOST must be an IPv4 address\n");
    return 2;
  }
  FILE* list = fopen(argv[3], "r");
  if (!list) {
    perror(argv[3]);
    return 2;
  }
  static char buf[kBuf];
  char line[4096], req[8192], out[4096], temp[4200];
  long count = 0, failed = 0, n_line = 0;
  int fd = -1;
  while (fgets(line, sizeof line, list)) {
    line[strcspn(line, "\r\n")] = 0;
    if (!line[0]) continue;
    ++n_line;
    int rlen = keep ? snprintf(req, sizeof req, "GET %s HTTP/1.1\r\nHost: %s:%s\r\n\r\n", line, host, argv[2])
                    : snprintf(req, sizeof req, "GET %s HTTP/1.0\r\nHost: %s:%s\r\n\r\n", line, host, argv[2]);
    snprintf(out, sizeof out, "%s/%ld", argv[4], n_line);
    int ok = 0;
    for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
      int fresh = 0;
      if (fd < 0) {
        fd = open_conn();
        fresh = 1;
      }
      if (fd < 0) break;
      if (send_all(fd, req, (size_t)rlen) != 0) {
        close(fd);
        fd = -1;
        if (fresh) break;
        continue;
      }
      size_t have = 0, hlen = 0;
      while (!(hlen = header_end(buf, have))) {
        if (have >= kMaxHeader) break;
        ssize_t r = receive(fd, buf + have, kMaxHeader - have);
        if (r <= 0) break;
        have += (size_t)r;
      }
      if (!hlen) { /* a kept connection the server closed: try once on a new one */
        close(fd);
        fd = -1;
        if (fresh || have > 0) break;
        continue;
      }
      const char* name = out;
      if (g_parts) {
        struct stat st;
        stat(argv[4], &st);
        lstat(out, &st);
        snprintf(temp, sizeof temp, "%s/.tmp%ld", argv[4], n_line);
        name = temp;
      }
      int file = open(name, O_WRONLY | O_CREAT | (g_parts ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0644);
      if (file < 0) break;
      long long left = keep || g_parts ? content_length(buf, hlen) : -1;
      int close_after = !keep || left < 0 || header_says_close(buf, hlen);
      size_t body = have - hlen;
      if (left >= 0 && (long long)body > left) body = (size_t)left;
      int good = write_all(file, buf + hlen, body) == 0;
      if (left >= 0) left -= (long long)body;
      while (good && left != 0) {
        size_t want = sizeof buf;
        if (left > 0 && (long long)want > left) want = (size_t)left;
        ssize_t r = receive(fd, buf, want);
        if (r < 0) good = 0;
        if (r <= 0) break;
        good = write_all(file, buf, (size_t)r) == 0;
        if (left > 0) left -= r;
      }
      if (g_parts) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        if (futimens(file, times) != 0) good = 0;
      }
      if (close(file) != 0) good = 0;
      if (g_parts && good && rename(temp, out) != 0) good = 0;
      if (g_parts && !good) unlink(temp);
      ok = good && left <= 0;
      if (close_after || !ok) {
        close(fd);
        fd = -1;
      }
      break;
    }
    if (ok)
      ++count;
    else
      ++failed;
  }
  if (fd >= 0) close(fd);
  fclose(list);
  printf("%ld\n", count);
  return failed ? 1 : 0;
}
