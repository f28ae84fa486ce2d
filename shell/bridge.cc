#include "shell/bridge.h"

namespace radio {

namespace {
const char* kClosing = "programa encerrando";
}

Error invalidArgument(std::string_view what) {
  return Error("argumento inválido: " + std::string(what), ErrorCode::Invalid);
}

pageBridge::pageBridge(int workers) {
  for (int i = 0; i < workers; ++i) workers_.Go("page call " + std::to_string(i + 1), [s = s_] { work(s); });
}

pageBridge::~pageBridge() { Close(); }

void pageBridge::Bind(std::string name, operation op) { s_->ops[std::move(name)] = std::move(op); }

void pageBridge::Call(std::string method, nlohmann::json args, reply done) {
  if (!s_->ops.contains(method)) {
    done(Fail(Error("operação desconhecida: " + method, ErrorCode::Invalid)));
    return;
  }
  {
    std::lock_guard lock(s_->mu);
    if (!s_->closed) {
      s_->queue.push_back({std::move(method), std::move(args), std::move(done)});
      s_->cv.notify_one();
      return;
    }
  }
  done(Fail(Error(kClosing, ErrorCode::Unavailable)));
}

std::vector<std::string> pageBridge::Close(Duration bound) {
  std::deque<call> left;
  {
    std::lock_guard lock(s_->mu);
    if (s_->closed && s_->queue.empty()) return {};
    s_->closed = true;
    left.swap(s_->queue);
    s_->cv.notify_all();
  }
  for (auto& c : left) c.done(Fail(Error(kClosing, ErrorCode::Unavailable)));
  return workers_.JoinAll(bound);
}

void pageBridge::work(const std::shared_ptr<state>& s) {
  for (;;) {
    call c;
    {
      std::unique_lock lock(s->mu);
      s->cv.wait(lock, [&] { return s->closed || !s->queue.empty(); });
      if (s->queue.empty()) return;
      c = std::move(s->queue.front());
      s->queue.pop_front();
    }
    run(*s, c);
  }
}

void pageBridge::run(const state& s, call& c) {
  Result<nlohmann::json> out;
  nlohmann::json args = c.args.is_array() ? c.args : nlohmann::json::array();
  try {
    out = s.ops.at(c.method)(args);
  } catch (const nlohmann::json::exception&) {
    out = Fail(invalidArgument(c.method));
  }
  c.done(std::move(out));
}

}  // namespace radio
