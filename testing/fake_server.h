#pragma once

// Starts the fake central server (testing/fake_server/fake_server.py) for
// one test, on loopback with keys made for it, and talks to its control API:
// script replies and faults, push messages, add files, sign pushes, read the
// record of everything it received.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "internal/base/error.h"
#include "testing/tempdir.h"

namespace radio::testing {

class FakeServer {
public:
  FakeServer();
  // Stops the server process.
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Starts the process and waits until it serves (at most 30 s). An initial
  // script (same keys as Script) may be given.
  Result<> Start(const nlohmann::json& script = nullptr);
  void Stop();

  // Listener ports: "wss", "relay", "unpinned", "ws", "blackhole", "files",
  // "http", "control".
  int Port(std::string_view listener) const;
  // A WebSocket URL of a listener: wss://localhost:P for "wss",
  // wss://127.0.0.1:P for "relay" and "unpinned" (a relay: outside the
  // public domain "localhost"), ws://127.0.0.1:P for "ws" and
  // wss://127.0.0.1:P for "blackhole".
  std::string URL(std::string_view listener, std::string_view path = "/") const;
  // https://localhost:P/path of the file host, http://127.0.0.1:P/path of the
  // plain one ("http"), https://127.0.0.1:P/path of the relay ("relay").
  std::string FileURL(std::string_view listener, std::string_view path) const;
  // PEM file of the test CA that signs "localhost".
  std::string CAFile() const;
  // Base64 SHA-256 key hash of a listener's certificate ("relay", "unpinned", "localhost").
  std::string Pin(std::string_view which) const;
  const nlohmann::json& Info() const { return info_; }

  // One control call; the answer's JSON, or an error for a transport
  // failure or a status other than 200.
  Result<nlohmann::json> Call(std::string_view path, const nlohmann::json& body = nullptr);

  // Merges script keys: "replies" (by inbound type, or "getData:<endpoint>";
  // "$now", "$requestId" and "$logIds" in a reply take the time, the inbound
  // request id and the ids of its "logs"), "onConnect" (messages sent at
  // connect), "silent" (no replies at all),
  // "noPongFrames" (ping frames unanswered), "refuse" (upgrades refused),
  // "deskDemo" (desk requests answered as the demo shop's server does).
  Result<> Script(const nlohmann::json& script);
  // Sends a message (object or raw text) to every live connection; returns
  // how many got it.
  Result<int> Send(const nlohmann::json& message);
  // A fault on live connections: {"name": "reset"|"close"|"stall"|"big"|"pingFrame", ...}.
  Result<int> Fault(const nlohmann::json& fault);
  // Registers a file: {"path", "size"|"text"|"base64"|"file", "status",
  // "redirect", "trickle": {"chunk","delay"}, "stallAfter", "seed"}; the
  // answer holds "size" and "md5".
  Result<nlohmann::json> AddFile(const nlohmann::json& opts);

  // Everything recorded so far, oldest first.
  nlohmann::json Records();
  // Messages of one type the server received (their JSON).
  nlohmann::json Messages(std::string_view type);
  // Records of one kind ("connect", "upgrade", "message", "ping",
  // "disconnect", "http", "blackhole").
  nlohmann::json Kind(std::string_view kind);
  void ClearRecords();
  // The radio's acknowledgement of a command past its "accepted" stage
  // ("played" or "failed"), once it came; null when none came in time.
  nlohmann::json FinalAck(std::string_view commandId, std::chrono::milliseconds bound = std::chrono::seconds(60));
  // Polls the record until pred holds (true) or the bound passes (false).
  bool WaitFor(const std::function<bool(const nlohmann::json& records)>& pred,
               std::chrono::milliseconds bound = std::chrono::seconds(20));

private:
  TempDir dir_;
  pid_t pid_ = -1;
  nlohmann::json info_;
};

}  // namespace radio::testing
