#include "serverlink/tls_session_cache.h"

#include <openssl/ssl.h>

namespace radio {

namespace {
// The origin text of a connection lives as long as its SSL object.
int exIndex() {
  static int idx = SSL_get_ex_new_index(
      0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
        delete static_cast<std::string*>(ptr);
      });
  return idx;
}
int cacheIndex() {
  static int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

// The origin of a context made for one connection, freed with it.
int ctxOriginIndex() {
  static int idx = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
        delete static_cast<std::string*>(ptr);
      });
  return idx;
}

// At the start of the first handshake, before the client hello is written:
// the cached session of the context's origin goes into the connection.
void onHandshakeStart(const SSL* constSSL, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  SSL* ssl = const_cast<SSL*>(constSSL);
  if (SSL_get_ex_data(ssl, exIndex()) != nullptr) return;  // prepared already
  SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
  auto* cache = static_cast<relayNet::sessionCache*>(SSL_CTX_get_ex_data(ctx, cacheIndex()));
  auto* origin = static_cast<std::string*>(SSL_CTX_get_ex_data(ctx, ctxOriginIndex()));
  if (cache && origin) cache->prepare(ssl, *origin);
}

int onNewSession(SSL* ssl, SSL_SESSION* s) {
  auto* cache = static_cast<relayNet::sessionCache*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), cacheIndex()));
  auto* origin = static_cast<std::string*>(SSL_get_ex_data(ssl, exIndex()));
  if (!cache || !origin) return 0;
  cache->put(*origin, s);
  return 1;  // the cache keeps the reference
}
}  // namespace

relayNet::sessionCache::sessionCache(size_t capacity) : cap_(capacity) {}

relayNet::sessionCache::~sessionCache() {
  for (auto& [k, s] : lru_) SSL_SESSION_free(s);
}

void relayNet::sessionCache::attach(SSL_CTX* ctx) {
  SSL_CTX_set_ex_data(ctx, cacheIndex(), this);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, onNewSession);
}

void relayNet::sessionCache::attachConnection(SSL_CTX* ctx, const std::string& origin) {
  attach(ctx);
  SSL_CTX_set_ex_data(ctx, ctxOriginIndex(), new std::string(origin));
  SSL_CTX_set_info_callback(ctx, onHandshakeStart);
}

void relayNet::sessionCache::prepare(SSL* ssl, const std::string& origin) {
  SSL_set_ex_data(ssl, exIndex(), new std::string(origin));
  std::lock_guard lock(mu_);
  auto it = index_.find(origin);
  if (it == index_.end()) return;
  SSL_set_session(ssl, it->second->second);
  lru_.splice(lru_.begin(), lru_, it->second);
}

void relayNet::sessionCache::put(const std::string& origin, SSL_SESSION* s) {
  std::lock_guard lock(mu_);
  if (auto it = index_.find(origin); it != index_.end()) {
    SSL_SESSION_free(it->second->second);
    lru_.erase(it->second);
    index_.erase(it);
  }
  lru_.emplace_front(origin, s);
  index_[origin] = lru_.begin();
  while (lru_.size() > cap_) {
    SSL_SESSION_free(lru_.back().second);
    index_.erase(lru_.back().first);
    lru_.pop_back();
  }
}

size_t relayNet::sessionCache::size() {
  std::lock_guard lock(mu_);
  return lru_.size();
}

}  // namespace radio
