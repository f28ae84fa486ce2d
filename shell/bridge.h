#pragma once

// The page's bound operations. The window shell hands each call over on its
// own thread; the bridge runs it on one of a few workers (a desk request may
// wait 10 s for the server, the network test about 7 s) and hands the result
// to the shell's reply, which answers on the shell's thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "shell/tasks.h"

namespace radio {

class pageBridge {
public:
  using reply = std::function<void(Result<nlohmann::json>)>;
  // One operation; its arguments as the page passed them (a JSON array).
  // A JSON type error while reading them rejects the call as an invalid
  // argument.
  using operation = std::function<Result<nlohmann::json>(const nlohmann::json& args)>;

  explicit pageBridge(int workers = 4);
  // Close with the default bound.
  ~pageBridge();
  pageBridge(const pageBridge&) = delete;
  pageBridge& operator=(const pageBridge&) = delete;

  // Before the first call.
  void Bind(std::string name, operation op);
  // Any thread. Unknown operations are refused at once; after Close every
  // call is answered "programa encerrando".
  void Call(std::string method, nlohmann::json args, reply done);
  // Answers every call still queued, then waits up to `bound` for the
  // running ones; answers the names of workers still busy after it.
  std::vector<std::string> Close(Duration bound = std::chrono::seconds(5));

private:
  struct call {
    std::string method;
    nlohmann::json args;
    reply done;
  };
  // Shared with the workers, so one left running past Close's bound never
  // touches a destroyed bridge.
  struct state {
    std::map<std::string, operation> ops;  // fixed before the first call
    std::mutex mu;
    std::condition_variable cv;
    std::deque<call> queue;  // mu
    bool closed = false;     // mu
  };
  static void work(const std::shared_ptr<state>& s);
  static void run(const state& s, call& c);

  std::shared_ptr<state> s_ = std::make_shared<state>();
  taskGroup workers_;
};

// The rejection of a call whose arguments are not what the operation takes.
Error invalidArgument(std::string_view what);

}  // namespace radio
