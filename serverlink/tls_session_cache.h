#pragma once

// Resumable TLS client sessions by origin, least recently used first out.
// Shared by every pinned dial so reconnections to a relay resume instead of
// making a full handshake. The pin check still runs on resumed sessions.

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
