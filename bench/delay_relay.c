/* A TCP relay on 127.0.0.1 that makes the loopback look like a distant server:
 * every byte (and the end of each stream) is passed on DELAY ms after it came,
 * in each direction, so a request and its reply wait one round trip of
 * 2 x DELAY.  With handshake emulation (the default) a new connection's first
 * bytes also wait the round trip a TCP handshake would have cost, so a copier
 * that opens a connection per resource pays two round trips, as it would on a
 * real network.
 *
 *   delay_relay LISTEN_PORT TARGET_PORT [DELAY_MS=20] [HANDSHAKE=1]
 *
 * LISTEN_PORT 0 picks a free port; the port is printed on the first line of
 * standard output once the relay listens.  One thread, epoll, timers to the
 * nanosecond (epoll_pwait2): the relay sleeps until a chunk falls due, so it
 * adds no busy CPU of its own.  Each direction holds at most 4 MiB before the
 * relay stops reading its source.  Runs until killed.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kReadSize = 65536, kMaxQueued = 4 << 20, kMaxEvents = 256 };

typedef struct Chunk {
  struct Chunk* next;
  uint64_t due;
  size_t len, off;
  int eof;
  char data[];
} Chunk;

struct Pair;

typedef struct {
  struct Pair* pair;
  int fd;
  uint32_t events;  // what epoll watches now; 0: not in the set
} End;

typedef struct {
  Chunk *head, *tail;
  size_t queued;
  int read_eof;  // the source ended; an eof chunk is queued
  int done;      // the eof chunk went out (shutdown sent)
  int blocked;   // the destination's send buffer is full
} Direction;

typedef struct Pair {
  End client, server;
  Direction up, down;  // up: client -> server
  uint64_t not_before; // first upstream bytes not before this time
  int connected;
  int dead;
  struct Pair *next, *prev;
} Pair;

static uint64_t g_delay_ns;
static int g_handshake = 1;
static int g_epoll;
static struct sockaddr_in g_target;
static Pair* g_pairs;
static Pair* g_dead;

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}


/* An end with nothing to watch leaves the epoll set, or a hung-up peer would
 * be reported again and again while the other direction still waits. */
static void watch(End* e, uint32_t events) {
  if (e->fd < 0 || e->events == events) return;
  struct epoll_event ev = {.events = events, .data.ptr = e};
  int op = events == 0 ? EPOLL_CTL_DEL : e->events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  epoll_ctl(g_epoll, op, e->fd, &ev);
  e->events = events;
}

/* What each end should be watched for, from the state of both directions. */
static void update_watch(Pair* p) {
  if (p->dead) return;
  uint32_t c = 0, s = 0;
  if (!p->up.read_eof && p->up.queued < kMaxQueued) c |= EPOLLIN;
  if (p->down.blocked) c |= EPOLLOUT;
  if (!p->connected) {
    s = EPOLLOUT;
  } else {
    if (!p->down.read_eof && p->down.queued < kMaxQueued) s |= EPOLLIN;
    if (p->up.blocked) s |= EPOLLOUT;
  }
  watch(&p->client, c);
  watch(&p->server, s);
}

static void free_queue(Direction* d) {
  for (Chunk* c = d->head; c;) {
    Chunk* n = c->next;
    free(c);
    c = n;
  }
  d->head = d->tail = NULL;
  d->queued = 0;
}

static void kill_pair(Pair* p) {
  if (p->dead) return;
  p->dead = 1;
  close(p->client.fd);
  close(p->server.fd);
  p->client.fd = p->server.fd = -1;
  free_queue(&p->up);
  free_queue(&p->down);
  if (p->prev) p->prev->next = p->next; else g_pairs = p->next;
  if (p->next) p->next->prev = p->prev;
  p->next = g_dead;  // freed after the current batch of events
  g_dead = p;
}

static void enqueue(Direction* d, const char* data, size_t len, int eof, uint64_t due) {
  Chunk* c = malloc(sizeof(Chunk) + len);
  if (!c) abort();
  c->next = NULL;
  c->due = due;
  c->len = len;
  c->off = 0;
  c->eof = eof;
  if (len) memcpy(c->data, data, len);
  if (d->tail) d->tail->next = c; else d->head = c;
  d->tail = c;
  d->queued += len;
}

/* Reads what the source has and queues it, due DELAY from now. */
static void pull(Pair* p, int from_client) {
  static char buf[kReadSize];
  Direction* d = from_client ? &p->up : &p->down;
  int fd = from_client ? p->client.fd : p->server.fd;
  if (d->read_eof) return;
  uint64_t now = now_ns();
  uint64_t due = now + g_delay_ns;
  if (from_client && due < p->not_before + g_delay_ns) due = p->not_before + g_delay_ns;
  for (;;) {
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r > 0) {
      enqueue(d, buf, (size_t)r, 0, due);
      if (d->queued >= kMaxQueued) break;
      continue;
    }
    if (r == 0) {
      enqueue(d, NULL, 0, 1, due);
      d->read_eof = 1;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    kill_pair(p);  // a reset: pass it on as one
    return;
  }
  update_watch(p);
}

/* Writes the chunks of one direction that are due. */
static void push(Pair* p, int to_server, uint64_t now) {
  Direction* d = to_server ? &p->up : &p->down;
  int fd = to_server ? p->server.fd : p->client.fd;
  if (to_server && !p->connected) return;
  d->blocked = 0;
  while (d->head && d->head->due <= now) {
    Chunk* c = d->head;
    if (c->eof) {
      shutdown(fd, SHUT_WR);
      d->done = 1;
    } else {
      while (c->off < c->len) {
        ssize_t w = send(fd, c->data + c->off, c->len - c->off, MSG_NOSIGNAL);
        if (w > 0) {
          c->off += (size_t)w;
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          d->blocked = 1;
          update_watch(p);
          return;
        }
        kill_pair(p);
        return;
      }
    }
    d->head = c->next;
    if (!d->head) d->tail = NULL;
    d->queued -= c->len;
    free(c);
  }
  if (p->up.done && p->down.done) {
    kill_pair(p);
    return;
  }
  update_watch(p);
}

static void accept_all(int lfd) {
  for (;;) {
    int cfd = accept4(lfd, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (cfd < 0) return;
    int sfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sfd < 0) {
      close(cfd);
      continue;
    }
    int one = 1;
    setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(sfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = connect(sfd, (struct sockaddr*)&g_target, sizeof g_target);
    if (rc != 0 && errno != EINPROGRESS) {
      close(cfd);
      close(sfd);
      continue;
    }
    Pair* p = calloc(1, sizeof *p);
    if (!p) abort();
    p->client = (End){p, cfd, EPOLLIN};
    p->server = (End){p, sfd, EPOLLOUT};
    p->not_before = g_handshake ? now_ns() + 2 * g_delay_ns : 0;
    struct epoll_event ev = {.events = EPOLLIN, .data.ptr = &p->client};
    epoll_ctl(g_epoll, EPOLL_CTL_ADD, cfd, &ev);
    ev = (struct epoll_event){.events = EPOLLOUT, .data.ptr = &p->server};
    epoll_ctl(g_epoll, EPOLL_CTL_ADD, sfd, &ev);
    p->next = g_pairs;
    if (g_pairs) g_pairs->prev = p;
    g_pairs = p;
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s LISTEN_PORT TARGET_PORT [DELAY_MS] [HANDSHAKE 0|1]\n", argv[0]);
    return 2;
  }
  g_delay_ns = (uint64_t)(argc > 3 ? atoi(argv[3]) : 20) * 1000000u;
  if (argc > 4) g_handshake = atoi(argv[4]) != 0;
  signal(SIGPIPE, SIG_IGN);
  memset(&g_target, 0, sizeof g_target);
  g_target.sin_family = AF_INET;
  g_target.sin_port = htons((unsigned short)atoi(argv[2]));
  g_target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in la = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1])),
                           .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  if (bind(lfd, (struct sockaddr*)&la, sizeof la) != 0 || listen(lfd, 512) != 0) {
    perror("delay_relay: listen");
    return 1;
  }
  socklen_t len = sizeof la;
  getsockname(lfd, (struct sockaddr*)&la, &len);
  printf("%d\n", ntohs(la.sin_port));
  fflush(stdout);

  g_epoll = epoll_create1(EPOLL_CLOEXEC);
  End listener = {NULL, lfd, EPOLLIN};
  struct epoll_event ev = {.events = EPOLLIN, .data.ptr = &listener};
  epoll_ctl(g_epoll, EPOLL_CTL_ADD, lfd, &ev);

  struct epoll_event events[kMaxEvents];
  for (;;) {
    uint64_t now = now_ns(), next = UINT64_MAX;
    for (Pair* p = g_pairs; p; p = p->next) {
      if (p->up.head && p->connected && !p->up.blocked && p->up.head->due < next) next = p->up.head->due;
      if (p->down.head && !p->down.blocked && p->down.head->due < next) next = p->down.head->due;
    }
    struct timespec ts, *tsp = NULL;
    if (next != UINT64_MAX) {
      uint64_t wait = next > now ? next - now : 0;
      ts.tv_sec = (time_t)(wait / 1000000000u);
      ts.tv_nsec = (long)(wait % 1000000000u);
      tsp = &ts;
    }
    int n = epoll_pwait2(g_epoll, events, kMaxEvents, tsp, NULL);
    if (n < 0 && errno != EINTR) {
      perror("delay_relay: epoll");
      return 1;
    }
    for (int i = 0; i < n; ++i) {
      End* e = events[i].data.ptr;
      if (e == &listener) {
        accept_all(lfd);
        continue;
      }
      Pair* p = e->pair;
      if (p->dead) continue;
      uint32_t got = events[i].events;
      int is_client = e == &p->client;
      if (!is_client && !p->connected) {
        int err = 0;
        socklen_t el = sizeof err;
        getsockopt(p->server.fd, SOL_SOCKET, SO_ERROR, &err, &el);
        if (err || (got & (EPOLLERR | EPOLLHUP))) {
          kill_pair(p);
          continue;
        }
        p->connected = 1;
        update_watch(p);
        continue;
      }
      if (got & (EPOLLIN | EPOLLHUP | EPOLLERR)) pull(p, is_client);
      if (!p->dead && (got & EPOLLOUT)) push(p, !is_client, now_ns());
    }
    now = now_ns();
    for (Pair* p = g_pairs, *nx; p; p = nx) {
      nx = p->next;
      push(p, 1, now);
      if (!p->dead) push(p, 0, now);
    }
    while (g_dead) {
      Pair* p = g_dead;
      g_dead = p->next;
      free(p);
    }
  }
}
