/*
 * Keeps idle connections in one vector, oldest first, under strings that PoolKey builds from the
 * route. A take moves the connection out, so the caller holds it alone until PoolGive appends it
 * again. The pool's mutex guards the vector here and the reuse count.
 */
#include "net/connection_pool.h"

namespace orv {
namespace {

std::string Lower(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string PoolKey(const std::string& host, int port, bool secure, const std::string& proxy_host, int proxy_port,
                    bool use_proxy) {
  const std::string server = Lower(host) + ":" + std::to_string(port);
  // The prefix keeps a TLS connection from serving a plain request to the same host and port.
  if (!use_proxy) return (secure ? "tls " : "tcp ") + server;
  const std::string proxy = Lower(proxy_host) + ":" + std::to_string(proxy_port);
  if (!secure) return "proxy " + proxy;
  return "tunnel " + proxy + " " + server;
}

namespace {

Connection TakeIdle(ConnectionPool& pool, const std::string& key, bool proven_only) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  // Runs from the newest entry back; the test comes before the decrement, so an empty vector never
  // enters the body.
  for (std::size_t i = pool.idle.size(); i-- > 0;) {
    if (pool.idle[i].key != key || (proven_only && !pool.idle[i].proven)) continue;
    Connection connection = std::move(pool.idle[i].connection);
    pool.idle.erase(pool.idle.begin() + static_cast<std::ptrdiff_t>(i));
    ++pool.reused;
    return connection;
  }
  return Connection();
}

}  // namespace

Connection PoolTake(ConnectionPool& pool, const std::string& key) { return TakeIdle(pool, key, false); }

Connection PoolTakeProven(ConnectionPool& pool, const std::string& key) { return TakeIdle(pool, key, true); }

void PoolGive(ConnectionPool& pool, const std::string& key, Connection connection, bool proven) {
  if (!connection) return;
  // Declared before the lock, so it is destroyed after the mutex is released.
  Connection dropped;  // closed outside the lock
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.idle.size() >= kPoolCapacity) {
    dropped = std::move(pool.idle.front().connection);
    pool.idle.erase(pool.idle.begin());
  }
  pool.idle.push_back(PooledConnection{key, std::move(connection), proven});
}

std::size_t PoolIdle(ConnectionPool& pool) {
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.idle.size();
}

void PoolClear(ConnectionPool& pool) {
  // Takes the entries over, so they close after the inner scope has released the mutex.
  std::vector<PooledConnection> idle;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    idle.swap(pool.idle);
  }
}

}  // namespace orv
