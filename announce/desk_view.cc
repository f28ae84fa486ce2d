// What the rest of the program reads of the desk panel: the page's view and
// the single questions. Each holds the model lock for its whole work.

#include <algorithm>

#include "announce/desk_app.h"
#include "announce/desk_layout.h"
#include "announce/desk_view.h"
#include "internal/base/unicode.h"
#include "internal/learntext/learntext.h"

namespace radio {

namespace {

bool holds(const std::optional<std::vector<std::string>>& list, std::string_view v) {
  return list && std::find(list->begin(), list->end(), v) != list->end();
}

}  // namespace

DeskLists mergeLists(const DeskLists& server, const DeskLists& learned) {
  DeskLists out = server;
  for (const auto& [name, values] : learned) {
    auto& list = out[name];
    for (const std::string& v : values) {
      if (!inList(list, v)) list.push_back(v);
    }
  }
  return out;
}

CallForms ensureCallForms(const std::optional<CallForms>& server) {
  CallForms out = server.value_or(CallForms{});
  for (const char* kind : {"interno", "estacionamento", "livre"}) {
    out[kind] = resolveCallForm(kind, server ? &*server : nullptr);
  }
  return out;
}

DeskModules deskModules(const DeskAppUI& ui) {
  DeskModules m;
  m.Oferta = ui.OfertaEnabled;
  m.Avisos = ui.AvisosEnabled;
  if (!ui.Available) return m;
  m.Alertas = flagOn(ui.ButtonsEnabled) &&
              std::any_of(buttonsOf(ui).begin(), buttonsOf(ui).end(), [](const auto& b) { return buttonEnabled(b); });
  if (ui.CallsEnabled.has_value() && !*ui.CallsEnabled) return m;
  m.Colaborador = holds(ui.Calls, "interno");
  m.Veiculo = holds(ui.Calls, "estacionamento");
  return m;
}

bool avisoPlayOnce(const DeskAppUI& ui) {
  return ui.AvisosEnabled || (ui.Available && flagOn(ui.CallsEnabled) && holds(ui.Calls, "livre"));
}

DeskAppUI visibleDeskApp(const DeskAppUI& model) {
  DeskAppUI v = cloneDeskAppUI(model);
  v.HidTriggers.clear();
  if (v.Buttons) {
    if (!flagOn(v.ButtonsEnabled)) {
      v.Buttons->clear();
    } else {
      std::erase_if(*v.Buttons, [](const DeskAppButton& b) { return !buttonEnabled(b); });
    }
  }
  if (v.CallsEnabled.has_value() && !*v.CallsEnabled && v.Calls) v.Calls->clear();
  return v;
}

DeskAppUI DeskApp::View() {
  std::lock_guard<std::mutex> lock(mu_);
  DeskAppUI v = visibleDeskApp(ui_);
  v.ServerLists = v.Lists.value_or(DeskLists{});
  if (rdb_) v.Lists = mergeLists(v.ServerLists, rdb_->Learned().LearnedLists());
  v.CallForms = ensureCallForms(v.CallForms);
  v.Modules = deskModules(v);
  v.AvisoPlayOnce = avisoPlayOnce(v);
  return v;
}

std::pair<int64_t, int64_t> DeskApp::Sync() {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t ready = 0, total = 0;
  if (!ui_.Chime.URL.empty()) {
    ++total;
    // A chime without an id is never downloaded, so it never counts as ready.
    if (!ui_.Chime.ID.empty() && fileOK(chimePath(ui_.Chime))) ++ready;
  }
  if (flagOn(ui_.ButtonsEnabled)) {
    for (const DeskAppButton& b : buttonsOf(ui_)) {
      if (!buttonEnabled(b)) continue;
      for (const DeskAppClip& c : buttonClips(b)) {
        if (c.URL.empty()) continue;
        ++total;
        if (!b.ID.empty() && fileOK(clipPath(b.ID, c))) ++ready;
      }
    }
  }
  return {ready, total};
}

Result<> DeskApp::ClipReady(std::string_view buttonID) {
  std::lock_guard<std::mutex> lock(mu_);
  const DeskAppButton* b = findButton(ui_, buttonID);
  if (b == nullptr) return Fail("botão desconhecido");
  if (!flagOn(ui_.ButtonsEnabled) || !buttonEnabled(*b)) return Fail("botão desligado");
  if (!readyClips(*b).empty()) return {};
  if (b->Failed) return Fail("indisponível no momento — falha no download");
  return Fail("indisponível no momento — arquivo baixando");
}

std::optional<DeskAppButton> DeskApp::Button(std::string_view buttonID) {
  std::lock_guard<std::mutex> lock(mu_);
  const DeskAppButton* b = findButton(ui_, buttonID);
  if (b == nullptr) return std::nullopt;
  return *b;
}

bool DeskApp::AllowsCall(std::string_view kind) {
  std::lock_guard<std::mutex> lock(mu_);
  if (ui_.CallsEnabled.has_value() && !*ui_.CallsEnabled) return false;
  return holds(ui_.Calls, TrimSpace(kind));
}

int64_t DeskApp::CallPick(const std::string& key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = callPick_.find(key);
  return it == callPick_.end() ? -1 : it->second;
}

void DeskApp::RememberCallPick(const std::string& key, int64_t index) {
  std::lock_guard<std::mutex> lock(mu_);
  callPick_[key] = index;
}

void DeskApp::RememberClipPick(const std::string& buttonID, const std::string& clipID) {
  if (buttonID.empty() || clipID.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  clipPick_[buttonID] = clipID;
}

DeskLists DeskApp::ServerLists() {
  std::lock_guard<std::mutex> lock(mu_);
  return ui_.Lists.value_or(DeskLists{});
}

bool DeskApp::DeskRequests() {
  std::lock_guard<std::mutex> lock(mu_);
  return ui_.DeskRequests;
}

void DeskApp::ClearDeskRequests() {
  bool was = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    was = ui_.DeskRequests;
    ui_.DeskRequests = false;
  }
  if (was) fire();
}

DeskAppVoice DeskApp::Voice() {
  std::lock_guard<std::mutex> lock(mu_);
  return ui_.Voice;
}

std::optional<CallForms> DeskApp::ServerCallForms() {
  std::lock_guard<std::mutex> lock(mu_);
  return ui_.CallForms;
}

std::vector<HidTrigger> DeskApp::HidTriggers() {
  std::lock_guard<std::mutex> lock(mu_);
  return ui_.HidTriggers;
}

}  // namespace radio
