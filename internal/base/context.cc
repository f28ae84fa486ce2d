#include "internal/base/context.h"

#include <vector>

namespace radio {

struct Context::Node {
  std::mutex mu;
  bool done = false;
  Error err;
  std::optional<Clock::time_point> deadline;
  std::stop_source stop;
  std::vector<std::weak_ptr<Node>> children;
};

namespace {

const Error& canceledError() {
  static const Error e("context canceled", ErrorCode::Canceled);
  return e;
}
const Error& deadlineError() {
  static const Error e("context deadline exceeded", ErrorCode::Deadline);
  return e;
}

void cancelNode(const std::shared_ptr<Context::Node>& n, const Error& err) {
  std::vector<std::weak_ptr<Context::Node>> children;
  {
    std::lock_guard lk(n->mu);
    if (n->done) return;
    n->done = true;
    n->err = err;
    children.swap(n->children);
  }
  n->stop.request_stop();
  for (auto& w : children) {
    if (auto c = w.lock()) cancelNode(c, err);
  }
}

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<Node> root = std::make_shared<Node>();
  return Context(root);
}

bool Context::Done() const {
  std::lock_guard lk(node_->mu);
  if (node_->done) return true;
  return node_->deadline && Clock::now() >= *node_->deadline;
}

Error Context::Err() const {
  std::lock_guard lk(node_->mu);
  if (node_->done) return node_->err;
  if (node_->deadline && Clock::now() >= *node_->deadline) return deadlineError();
  return Error();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lk(node_->mu);
  return node_->deadline;
}

std::stop_token Context::StopToken() const { return node_->stop.get_token(); }

std::optional<Context::Clock::time_point> Context::earlier(std::optional<Clock::time_point> t) const {
  auto d = Deadline();
  if (!d) return t;
  if (!t) return d;
  return std::min(*d, *t);
}

bool Context::Sleep(Duration d) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  Wait(cv, lk, [] { return false; }, until);
  return !Done();
}

void CancelFunc::operator()() const {
  if (node_) cancelNode(node_, canceledError());
}

namespace {

std::pair<std::shared_ptr<Context::Node>, Error> link(const std::shared_ptr<Context::Node>& parent,
                                                      const std::shared_ptr<Context::Node>& child) {
  std::lock_guard lk(parent->mu);
  if (parent->done) return {nullptr, parent->err};
  std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
  parent->children.push_back(child);
  return {child, Error()};
}

}  // namespace

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto child = std::make_shared<Context::Node>();
  child->deadline = parent.Deadline();
  auto [linked, err] = link(parent.node_, child);
  if (!linked) cancelNode(child, err);
  return {Context(child), CancelFunc(child)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  auto child = std::make_shared<Context::Node>();
  auto pd = parent.Deadline();
  child->deadline = pd ? std::min(*pd, deadline) : deadline;
  auto [linked, err] = link(parent.node_, child);
  if (!linked) cancelNode(child, err);
  return {Context(child), CancelFunc(child)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration d) {
  return WithDeadline(parent, Context::Clock::now() + std::chrono::duration_cast<Context::Clock::duration>(d));
}

}  // namespace radio
