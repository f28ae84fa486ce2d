#include "serverlink/server_state.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"

namespace radio {
namespace {

// The computer's local time at that instant, as a fixed offset.
Time localTime(const Time& t) {
  time_t sec = static_cast<time_t>(t.UnixSeconds());
  struct tm tm{};
  int offset = 0;
  if (localtime_r(&sec, &tm) != nullptr) offset = static_cast<int>(tm.tm_gmtoff);
  return t.In(Zone::Fixed(offset));
}

nlohmann::ordered_json pushJSON(const serverPush& p) {
  nlohmann::ordered_json o;
  o["url"] = p.URL;
  o["seq"] = p.Seq;
  o["keyId"] = p.KeyID;
  o["sig"] = p.Sig;
  return o;
}

Result<> decodePush(const nlohmann::json& obj, std::string_view key, std::optional<serverPush>& out) {
  const nlohmann::json* m = json::Member(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_object()) return Fail(Error("field " + std::string(key) + ": not an object"));
  serverPush p;
  for (auto r : {json::Field(*m, "url", p.URL), json::Field(*m, "seq", p.Seq), json::Field(*m, "keyId", p.KeyID),
                 json::Field(*m, "sig", p.Sig)}) {
    if (!r) return Wrap("field " + std::string(key), r.error());
  }
  out = std::move(p);
  return {};
}

Result<> decodeTime(const nlohmann::json& obj, std::string_view key, Time& out) {
  std::string text;
  if (auto r = json::Field(obj, key, text); !r) return r;
  if (json::Member(obj, key) == nullptr || json::Member(obj, key)->is_null()) return {};
  auto t = ParseRFC3339(text);
  if (!t) return Wrap("field " + std::string(key), t.error());
  out = *t;
  return {};
}

}  // namespace

std::array<int64_t, 4> serverState::rank() const {
  return {LastSeq, Confirmed ? Confirmed->Seq : 0, FallbackGen, fallbackLocked() ? 1 : 0};
}

std::string encodeServerState(const serverState& st) {
  nlohmann::ordered_json o;
  o["uid"] = st.UID;
  o["lastSeq"] = st.LastSeq;
  if (st.Confirmed) o["confirmed"] = pushJSON(*st.Confirmed);
  if (st.Trial) o["trial"] = pushJSON(*st.Trial);
  if (!st.TrialSince.IsZero()) o["trialSince"] = FormatRFC3339(localTime(st.TrialSince));
  if (st.RevertedSeq != 0) o["revertedSeq"] = st.RevertedSeq;
  if (!st.RevertedAt.IsZero()) o["revertedAt"] = FormatRFC3339(localTime(st.RevertedAt));
  if (st.FallbackSeq != 0) o["fallbackSeq"] = st.FallbackSeq;
  if (st.FallbackGen != 0) o["fallbackGen"] = st.FallbackGen;
  return o.dump();
}

Result<serverState> decodeServerState(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return Fail(Error("server state: not an object"));
  serverState st;
  for (auto r : {json::Field(*doc, "uid", st.UID), json::Field(*doc, "lastSeq", st.LastSeq),
                 decodePush(*doc, "confirmed", st.Confirmed), decodePush(*doc, "trial", st.Trial),
                 decodeTime(*doc, "trialSince", st.TrialSince), json::Field(*doc, "revertedSeq", st.RevertedSeq),
                 decodeTime(*doc, "revertedAt", st.RevertedAt), json::Field(*doc, "fallbackSeq", st.FallbackSeq),
                 json::Field(*doc, "fallbackGen", st.FallbackGen)}) {
    if (!r) return Wrap("server state", r.error());
  }
  return st;
}

}  // namespace radio
