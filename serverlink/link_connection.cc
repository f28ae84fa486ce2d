#include "serverlink/link_connection.h"

#include "serverlink/ws_conn.h"

namespace radio {

nlohmann::json linkConnection::envelope(std::string_view type) const {
  return nlohmann::json{{"type", type}, {"hardwareUUID", uid_}, {"uuid", uid_}};
}

Result<> linkConnection::send(const std::shared_ptr<wsConn>& c, const nlohmann::json& msg) {
  if (!c) return Fail("sem ligação");
  std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(writeMu_);
  return c->WriteText(text);
}

Result<> linkConnection::getData(const std::shared_ptr<wsConn>& c, std::string_view endpoint) {
  auto m = envelope("getData");
  m["endpoint"] = endpoint;
  return send(c, m);
}

Result<> linkConnection::getDeskAppUI(const std::shared_ptr<wsConn>& c) { return send(c, envelope("getDeskAppUI")); }

std::shared_ptr<wsConn> linkConnection::current() {
  std::lock_guard lock(connMu_);
  return conn_;
}

void linkConnection::publish(std::shared_ptr<wsConn> c) {
  std::lock_guard lock(connMu_);
  conn_ = std::move(c);
}

std::string linkConnection::url() {
  std::lock_guard lock(connMu_);
  return connURL_;
}

void linkConnection::setURL(std::string url) {
  std::lock_guard lock(connMu_);
  connURL_ = std::move(url);
}

std::optional<std::string> linkConnection::liveURL() {
  std::lock_guard lock(connMu_);
  if (!conn_) return std::nullopt;
  return connURL_;
}

void linkConnection::setDialCancel(std::optional<CancelFunc> cancel) {
  std::lock_guard lock(connMu_);
  dialCancel_ = std::move(cancel);
}

void linkConnection::leave(const std::function<void(const std::shared_ptr<wsConn>&)>& closer) {
  std::lock_guard lock(connMu_);
  if (conn_) {
    switching_.store(conn_);
    closer(conn_);
  } else if (dialCancel_) {
    (*dialCancel_)();
  }
}

}  // namespace radio
