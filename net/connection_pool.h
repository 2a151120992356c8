#pragma once
// Kept-alive connections of one run, kept idle between requests and given out
// again to the next request that leads to the same place (server, proxy, or
// tunnel through a proxy). Safe to use from several threads.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "net/socket.h"

namespace orv {

// Idle connections one pool keeps; giving back one more closes the oldest.
inline constexpr std::size_t kPoolCapacity = 32;

struct PooledConnection {
  std::string key;
  Connection connection;
  // Its last reply was a kept-alive HTTP/1.1 one: the server is seen to keep
  // connections, so requests may be sent on it back to back.
  bool proven = false;
};

struct ConnectionPool {
  std::mutex mutex;
  std::vector<PooledConnection> idle;  // oldest first
  int opened = 0;  // connections made for requests that could keep them
  int reused = 0;  // requests that went out over an idle connection
};

// The place a connection leads to: the server itself, the proxy (plain
// requests through it go to any server), or a tunnel to host:port through
// the proxy. Host names are compared without regard to case.
std::string PoolKey(const std::string& host, int port, bool secure, const std::string& proxy_host, int proxy_port,
                    bool use_proxy);
// The most recently given back idle connection for `key`, or empty.
Connection PoolTake(ConnectionPool& pool, const std::string& key);
// The most recently given back idle connection for `key` that is proven,
// or empty.
Connection PoolTakeProven(ConnectionPool& pool, const std::string& key);
// Keeps an idle connection for `key` (the oldest one goes when full).
void PoolGive(ConnectionPool& pool, const std::string& key, Connection connection, bool proven = false);
// Idle connections kept now.
std::size_t PoolIdle(ConnectionPool& pool);
// Closes every idle connection.
void PoolClear(ConnectionPool& pool);

}  // namespace orv
