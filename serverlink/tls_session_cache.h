#pragma once

// Resumable TLS client sessions by origin, least recently used first out.
// Shared by every pinned WebSocket dial and every pinned HTTPS request, so
// reconnections and downloads to a relay resume instead of making a full
// handshake. Only sessions whose handshake passed the pin check get here;
// the pin check still runs on resumed sessions.
//
// Any thread: the dials' I/O threads and the download tasks offer and add
// sessions at once. mu_ guards the list and its index.

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "serverlink/relay_net.h"

typedef struct ssl_session_st SSL_SESSION;

namespace radio {

struct relayNet::sessionCache {
  explicit sessionCache(size_t capacity);
  ~sessionCache();

  // Makes `ctx` hand new client sessions to this cache.
  void attach(SSL_CTX* ctx);
  // Makes a context that libcurl made for one connection to `origin` take
  // its session from this cache when the handshake starts, and hand the new
  // ones back. libcurl makes the connection's SSL object itself, after the
  // context, so this is the one place to reach it before the handshake.
  void attachConnection(SSL_CTX* ctx, const std::string& origin);
  // Before a handshake: names the connection's origin and offers the cached
  // session for it.
  void prepare(SSL* ssl, const std::string& origin);
  size_t size();

  void put(const std::string& origin, SSL_SESSION* s);  // takes one reference

private:
  std::mutex mu_;
  size_t cap_;
  std::list<std::pair<std::string, SSL_SESSION*>> lru_;  // front = newest
  std::unordered_map<std::string, std::list<std::pair<std::string, SSL_SESSION*>>::iterator> index_;
};

}  // namespace radio
