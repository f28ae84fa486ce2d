#include "announce/call_pipeline.h"

#include <nlohmann/json.hpp>

#include "serverlink/radio_sync.h"
#include "serverlink/remote.h"

namespace radio {

namespace {

void logEvent(const callServices& s, std::string_view event, std::string_view message, const nlohmann::json& fields,
              std::string_view category = "call") {
  if (!s.rdb) return;
  s.rdb->Queues().LogEvent("info", category, event, message, 0, message, &fields);
}

bool rewrittenByServer(std::string_view kind) {
  return kind == "interno" || kind == "estacionamento" || kind == "livre";
}

std::string valueOf(const callValueMap& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? "" : it->second;
}

// Releases the player on every way out until the hold is handed on.
class heldCall {
public:
  explicit heldCall(Announcer& a) : a_(&a) {}
  ~heldCall() {
    if (a_ != nullptr) a_->unhold();
  }
  void handOver() { a_ = nullptr; }
  heldCall(const heldCall&) = delete;
  heldCall& operator=(const heldCall&) = delete;

private:
  Announcer* a_;
};

}  // namespace

void useSession(callServices& s, std::shared_ptr<RadioSync> sync) {
  if (!sync) {
    s.rewrite = nullptr;
    s.sendLearn = nullptr;
    return;
  }
  s.rewrite = [sync](const Context& ctx, std::string_view kind, std::string_view draft, const callValues& values) {
    return sync->RewriteCall(ctx, kind, draft, values);
  };
  s.sendLearn = [sync](std::string_view list, std::string_view value) { sync->SendListLearn(list, value); };
}

Result<spokenCall> announceCall(const callServices& s, std::string_view kind, const callValueMap& values,
                                std::optional<bool> chime) {
  if (!s.announcer) return Fail("sem player");
  if (s.desk != nullptr && !s.desk->AllowsCall(kind)) {
    return Fail(codedErr(ErrorCode::Invalid, Error("chamada desligada")));
  }
  const callResult draft = s.desk != nullptr ? s.desk->BuildCall(kind, values)
                                             : buildCallResult(kind, values, -1, defaultCallForm(kind));
  if (draft.text.empty()) return Fail(codedErr(ErrorCode::Invalid, Error("preencha os campos")));

  Announcer& a = *s.announcer;
  if (auto held = a.hold("Analisando pedido...", "Analisando pedido..."); !held) return Fail(held.error());
  heldCall release(a);
  a.setItem("call", "CALL_" + std::string(kind));

  const bool offline = !s.rewrite || ttsOfflineForced(s.installPath);
  std::string text, speech;
  bool rewritten = false;
  bool decided = false;
  if (!offline && rewrittenByServer(kind)) {
    callValues asked(values.begin(), values.end());
    asked["kind"] = std::string(kind);
    auto [rctx, cancel] = WithTimeout(s.ctx, kCallRewriteLimit);
    const rewriteAnswer answer = s.rewrite(rctx, kind, draft.speech, asked);
    const bool timedOut = rctx.Done();
    cancel();
    if (answer.Blocked) {
      logEvent(s, "call.blocked", draft.text, {{"kind", kind}, {"draft", draft.text}});
      return Fail(codedErr(ErrorCode::Invalid, Error("texto recusado")));
    }
    if (!timedOut) {
      auto d = decideCallRewrite(answer.OK, false, draft.text, draft.speech, answer.Text, values, answer.Speech);
      if (!d) {
        logEvent(s, "call.rewrite_fail", draft.speech, {{"kind", kind}, {"draft", draft.text}});
        return Fail(codedErr(ErrorCode::Invalid, Error("texto recusado")));
      }
      rewritten = d->rewritten;
      text = rewritten ? d->text : applyCallArticles(kind, d->text, values);
      speech = rewritten ? d->speech : applyCallArticles(kind, d->speech, values);
      decided = true;
    }
  }
  if (!decided) {
    text = applyCallArticles(kind, draft.text, values);
    speech = applyCallArticles(kind, draft.speech, values);
  }

  nlohmann::json typed = nlohmann::json::array();
  const listMap lists = s.desk != nullptr ? s.desk->Lists() : listMap{};
  for (const auto& [list, key] : callLearnPairs(kind)) {
    const std::string v = valueOf(values, key);
    if (normalizeLearn(list, v).empty()) continue;
    auto it = lists.find(list);
    if (it == lists.end() || !inList(it->second, v)) typed.push_back(list);
  }
  bool chimeRecord = false;
  if (s.store) chimeRecord = chime ? *chime : s.store->Config().ChimeOn();
  nlohmann::json given = nlohmann::json::object();
  for (const auto& [k, v] : values) given[k] = v;
  logEvent(s, "call.submit", text,
           {{"kind", kind},
            {"values", given},
            {"typed", typed},
            {"template", draft.tmpl},
            {"templateIndex", draft.index},
            {"draft", draft.text},
            {"speech", speech},
            {"rewritten", rewritten},
            {"blocked", false},
            {"voiceId", s.desk != nullptr ? s.desk->VoiceID() : ""},
            {"chime", chimeRecord},
            {"radioOn", s.player ? s.player->Wanted() : false},
            {"offline", ttsOfflineForced(s.installPath)}});

  release.handOver();
  auto spoken = a.speakLocked(s.ctx, s.desk, kind, text, chime, speech, callReplayRef(kind, values), true);
  a.unhold();
  if (!spoken) return Fail(spoken.error());

  if (s.desk != nullptr) s.desk->RememberCallPick(callPickKey(kind, values), draft.index);
  learnCallValues(s, kind, values);
  return spokenCall{text, *spoken};
}

void learnCallValues(const callServices& s, std::string_view kind, const callValueMap& values) {
  const listMap server = s.desk != nullptr ? s.desk->ServerLists() : listMap{};
  for (const auto& [list, key] : callLearnPairs(kind)) {
    const std::string v = valueOf(values, key);
    const std::string norm = normalizeLearn(list, v);
    if (norm.empty()) continue;
    if (auto it = server.find(list); it != server.end() && inList(it->second, v)) continue;
    if (s.rdb) {
      auto learned = s.rdb->Learned().LearnList(list, v);
      if (learned && *learned) {
        logEvent(s, "list.learn", norm, {{"list", list}, {"value", norm}, {"source", "call"}}, "lists");
        if (s.desk != nullptr) s.desk->fire();
      }
    }
    if (s.sendLearn) s.sendLearn(list, norm);
  }
}

}  // namespace radio
