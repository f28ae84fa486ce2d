#include "playback/player.h"

namespace radio {

std::shared_ptr<Player> NewPlayer(std::string url, std::shared_ptr<Catalog> catalog,
                                  std::shared_ptr<ProgramHub> hub, RadioLog trace,
                                  std::shared_ptr<RadioDB> db) {
  auto p = std::make_shared<Player>();
  p->url = std::move(url);
  p->catalog = std::move(catalog);
  p->hub = std::move(hub);
  p->SetTrace(std::move(trace));
  if (db) p->coreSt = db->Rotation().LoadRotation();
  p->rdb = std::move(db);
  return p;
}

void Player::SetUpdate(std::shared_ptr<SelfUpdate> controller) { upd = std::move(controller); }

void Player::SetOnPlayLog(std::function<void()> hook) {
  std::lock_guard lock(mu);
  onPlayLog = std::move(hook);
}

void Player::notifyPlayLog() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu);
    hook = onPlayLog;
  }
  if (hook) hook();
}

std::pair<core::CoreState, uint64_t> Player::coreForCall() {
  std::lock_guard lock(mu);
  return {coreSt, coreGen};
}

void Player::setCore(core::CoreState state) {
  uint64_t gen = 0;
  {
    std::lock_guard lock(mu);
    gen = coreGen;
  }
  setCoreAt(gen, std::move(state));
}

bool Player::setCoreAt(uint64_t generation, core::CoreState state, bool store) {
  std::lock_guard save(saveMu_);
  // A state whose last save failed is stored at the next chance, whatever
  // changed since.
  if (unsaved_) store = true;
  {
    std::lock_guard lock(mu);
    if (coreGen != generation) return false;
    if (!store) {
      coreSt = std::move(state);
      return true;
    }
    coreSt = state;
  }
  if (!rdb) return true;
  // An unbound device keeps no scheduling state of its own at rest.
  ServerIdentity id = rdb->Server().LoadServerIdentity();
  Result<> saved = id.StoreID != 0 ? rdb->Rotation().SaveRotation(state)
                                   : rdb->Rotation().SaveRotation(core::CoreState{});
  unsaved_ = !saved;
  return true;
}

}  // namespace radio
