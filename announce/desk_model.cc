#include "announce/desk_model.h"

#include "internal/base/json.h"
#include "internal/base/json_type_error.h"
#include "internal/base/unicode.h"
#include "storage/container.h"

namespace radio {

// Collections of library types: declared first so the field helpers below
// find them.
Result<> Decode(const nlohmann::json& v, DeskLists& out);
Result<> Decode(const nlohmann::json& v, std::vector<std::string>& out);
Result<> Decode(const nlohmann::json& v, std::vector<DeskAppButton>& out);
Result<> Decode(const nlohmann::json& v, std::vector<HidTrigger>& out);

namespace {

using njson = nlohmann::json;
using ojson = nlohmann::ordered_json;

template <class T>
Result<> optField(const njson& obj, std::string_view key, std::optional<T>& out) {
  const njson* m = json::Member(obj, key);
  if (m == nullptr || m->is_null()) return {};
  T v{};
  if (auto r = json::Decode(*m, v); !r) return Wrap(std::string("field ") + std::string(key), r.error());
  out = v;
  return {};
}

// A collection member: absent or null leaves it absent.
template <class T>
Result<> collectionField(const njson& obj, std::string_view key, std::optional<T>& out) {
  const njson* m = json::Member(obj, key);
  if (m == nullptr || m->is_null()) return {};
  T v{};
  if (auto r = Decode(*m, v); !r) return Wrap(std::string("field ") + std::string(key), r.error());
  out = std::move(v);
  return {};
}

}  // namespace

Result<> Decode(const njson& v, DeskAppVoice& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return json::TypeError(v, "a voice");
  if (auto r = json::Field(v, "voiceId", out.VoiceID); !r) return r;
  return json::Field(v, "name", out.Name);
}

Result<> Decode(const njson& v, DeskAppAsset& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return json::TypeError(v, "an asset");
  if (auto r = json::Field(v, "id", out.ID); !r) return r;
  if (auto r = json::Field(v, "url", out.URL); !r) return r;
  if (auto r = json::Field(v, "checksum", out.Checksum); !r) return r;
  return json::Field(v, "durationSec", out.DurationSec);
}

Result<> Decode(const njson& v, DeskAppClip& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return json::TypeError(v, "a clip");
  if (auto r = json::Field(v, "id", out.ID); !r) return r;
  if (auto r = json::Field(v, "url", out.URL); !r) return r;
  if (auto r = json::Field(v, "checksum", out.Checksum); !r) return r;
  return json::Field(v, "fileId", out.FileID);
}

Result<> Decode(const njson& v, DeskAppButton& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return json::TypeError(v, "a button");
  if (auto r = json::Field(v, "id", out.ID); !r) return r;
  if (auto r = json::Field(v, "label", out.Label); !r) return r;
  if (auto r = json::Field(v, "group", out.Group); !r) return r;
  if (auto r = json::Field(v, "fileId", out.FileID); !r) return r;
  if (auto r = json::Field(v, "url", out.URL); !r) return r;
  if (auto r = json::Field(v, "checksum", out.Checksum); !r) return r;
  if (auto r = json::Field(v, "kind", out.Kind); !r) return r;
  if (auto r = json::Field(v, "ready", out.Ready); !r) return r;
  if (auto r = json::Field(v, "failed", out.Failed); !r) return r;
  if (auto r = optField(v, "enabled", out.Enabled); !r) return r;
  if (auto r = optField(v, "duckLevel", out.DuckLevel); !r) return r;
  if (auto r = optField(v, "chime", out.Chime); !r) return r;
  if (auto r = json::Field(v, "imageUrl", out.ImageURL); !r) return r;
  if (auto r = json::Field(v, "imageChecksum", out.ImageChecksum); !r) return r;
  if (auto r = json::Field(v, "variants", out.Variants); !r) return r;
  return json::Field(v, "new", out.New);
}

Result<> Decode(const njson& v, DeskLists& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return json::TypeError(v, "lists");
  DeskLists lists;
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::vector<std::string> values;
    if (auto r = json::Decode(it.value(), values); !r) return Wrap("list " + it.key(), r.error());
    lists[it.key()] = std::move(values);
  }
  out = std::move(lists);
  return {};
}

Result<> Decode(const njson& v, std::vector<std::string>& out) { return json::Decode(v, out); }
Result<> Decode(const njson& v, std::vector<DeskAppButton>& out) { return json::Decode(v, out); }
Result<> Decode(const njson& v, std::vector<HidTrigger>& out) { return json::Decode(v, out); }

namespace {

Result<DeskAppUI> parseValue(const njson& doc) {
  if (!doc.is_null() && !doc.is_object()) return json::TypeError(doc, "a desk panel");
  DeskAppUI ui;
  std::string type;
  std::optional<bool> available, oferta, avisos, deskRequests;
  std::vector<HidTrigger> triggers;
  if (doc.is_object()) {
    if (auto r = json::Field(doc, "type", type); !r) return Fail(r.error());
    if (auto r = optField(doc, "available", available); !r) return Fail(r.error());
    if (auto r = json::Field(doc, "voice", ui.Voice); !r) return Fail(r.error());
    if (auto r = json::Field(doc, "chime", ui.Chime); !r) return Fail(r.error());
    if (auto r = collectionField(doc, "buttons", ui.Buttons); !r) return Fail(r.error());
    if (auto r = json::Field(doc, "accent", ui.Accent); !r) return Fail(r.error());
    if (auto r = collectionField(doc, "lists", ui.Lists); !r) return Fail(r.error());
    if (auto r = collectionField(doc, "calls", ui.Calls); !r) return Fail(r.error());
    if (auto r = collectionField(doc, "callForms", ui.CallForms); !r) return Fail(r.error());
    if (auto r = optField(doc, "buttonsEnabled", ui.ButtonsEnabled); !r) return Fail(r.error());
    if (auto r = optField(doc, "callsEnabled", ui.CallsEnabled); !r) return Fail(r.error());
    if (auto r = json::Field(doc, "hidTriggers", triggers); !r) return Fail(r.error());
    if (auto r = optField(doc, "ofertaEnabled", oferta); !r) return Fail(r.error());
    if (auto r = optField(doc, "avisosEnabled", avisos); !r) return Fail(r.error());
    if (auto r = optField(doc, "deskRequests", deskRequests); !r) return Fail(r.error());

    // An envelope: the panel sits inside "data" when this level has no
    // buttons and no chime of its own.
    const njson* data = json::Member(doc, "data");
    if (data != nullptr && data->is_object() && !ui.Buttons && ui.Chime.URL.empty()) return parseValue(*data);
  }

  ui.HidTriggers = std::move(triggers);
  ui.OfertaEnabled = flagSet(oferta);
  ui.AvisosEnabled = flagSet(avisos);
  ui.DeskRequests = flagSet(deskRequests);
  ui.Available = available ? *available : (!buttonsOf(ui).empty() || !ui.Chime.URL.empty());
  if (!ui.Available) {
    ui.Buttons.reset();
    ui.Chime = DeskAppAsset{};
    ui.HidTriggers.clear();
  }
  ui.HidTriggers = normalizeHidTriggers(ui.HidTriggers);

  if (ui.Buttons) {
    for (DeskAppButton& b : *ui.Buttons) {
      b.Checksum = normalizeChecksum(b.Checksum);
      b.ImageChecksum = normalizeChecksum(b.ImageChecksum);
      b.ImageURL = std::string(TrimSpace(b.ImageURL));
      if (!LowerSimple(b.ImageURL).starts_with("https://")) {
        b.ImageURL.clear();
        b.ImageChecksum.clear();
      }
      b.Kind = std::string(TrimSpace(b.Kind));
      if (b.Kind.empty()) b.Kind = "spot";
      if (b.Variants.size() > kMaxButtonVariants) b.Variants.resize(kMaxButtonVariants);
      for (DeskAppClip& c : b.Variants) {
        c.Checksum = normalizeChecksum(c.Checksum);
        if (c.ID.empty()) c.ID = c.Checksum;
      }
    }
  }
  ui.Chime.Checksum = normalizeChecksum(ui.Chime.Checksum);
  if (ui.Available && !ui.Calls && flagOn(ui.CallsEnabled)) {
    ui.Calls = std::vector<std::string>{"interno", "estacionamento", "livre"};
  }
  return ui;
}

}  // namespace

const std::vector<DeskAppButton>& buttonsOf(const DeskAppUI& ui) {
  static const std::vector<DeskAppButton> none;
  return ui.Buttons ? *ui.Buttons : none;
}

const DeskAppButton* findButton(const DeskAppUI& ui, std::string_view id) {
  for (const DeskAppButton& b : buttonsOf(ui)) {
    if (b.ID == id) return &b;
  }
  return nullptr;
}

Result<DeskAppUI> parseDeskAppUI(std::string_view payload) {
  auto doc = json::Parse(payload);
  if (!doc) return Fail(doc.error());
  auto ui = parseValue(*doc);
  if (!ui) return Wrap("desk panel", ui.error());
  return ui;
}

std::vector<DeskAppClip> buttonClips(const DeskAppButton& b) {
  std::vector<DeskAppClip> out;
  for (const DeskAppClip& v : b.Variants) {
    if (v.URL.empty() && v.Checksum.empty()) continue;
    DeskAppClip c = v;
    if (c.ID.empty()) c.ID = c.Checksum;
    if (c.FileID == 0) c.FileID = b.FileID;
    out.push_back(std::move(c));
  }
  if (!out.empty()) return out;
  if (b.URL.empty() && b.Checksum.empty()) return out;
  out.push_back(DeskAppClip{.ID = b.Checksum.empty() ? b.ID : b.Checksum, .URL = b.URL, .Checksum = b.Checksum,
                            .FileID = b.FileID});
  return out;
}

namespace {

template <class T>
ojson optionalJSON(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

ojson clipJSON(const DeskAppClip& c) {
  ojson j = ojson::object();
  j["id"] = c.ID;
  j["url"] = c.URL;
  j["checksum"] = c.Checksum;
  j["fileId"] = c.FileID;
  return j;
}

}  // namespace

ojson toJSON(const DeskAppButton& b) {
  ojson j = ojson::object();
  j["id"] = b.ID;
  j["label"] = b.Label;
  j["group"] = b.Group;
  j["fileId"] = b.FileID;
  j["url"] = b.URL;
  j["checksum"] = b.Checksum;
  j["kind"] = b.Kind;
  j["ready"] = b.Ready;
  j["failed"] = b.Failed;
  if (b.Enabled) j["enabled"] = *b.Enabled;
  if (b.DuckLevel) j["duckLevel"] = *b.DuckLevel;
  if (b.Chime) j["chime"] = *b.Chime;
  if (!b.ImageURL.empty()) j["imageUrl"] = b.ImageURL;
  if (!b.ImageChecksum.empty()) j["imageChecksum"] = b.ImageChecksum;
  if (!b.Variants.empty()) {
    ojson vs = ojson::array();
    for (const auto& c : b.Variants) vs.push_back(clipJSON(c));
    j["variants"] = std::move(vs);
  }
  if (b.New) j["new"] = true;
  return j;
}

ojson toJSON(const DeskAppUI& ui) {
  ojson j = ojson::object();
  j["available"] = ui.Available;
  j["voice"] = ojson{{"voiceId", ui.Voice.VoiceID}, {"name", ui.Voice.Name}};
  ojson chime = ojson::object();
  chime["id"] = ui.Chime.ID;
  chime["url"] = ui.Chime.URL;
  chime["checksum"] = ui.Chime.Checksum;
  chime["durationSec"] = ui.Chime.DurationSec;
  j["chime"] = std::move(chime);
  if (ui.Buttons) {
    ojson bs = ojson::array();
    for (const auto& b : *ui.Buttons) bs.push_back(toJSON(b));
    j["buttons"] = std::move(bs);
  } else {
    j["buttons"] = nullptr;
  }
  j["accent"] = ui.Accent;
  j["lists"] = optionalJSON(ui.Lists);
  j["calls"] = optionalJSON(ui.Calls);
  if (ui.CallForms && !ui.CallForms->empty()) j["callForms"] = encodeCallForms(*ui.CallForms);
  if (ui.ButtonsEnabled) j["buttonsEnabled"] = *ui.ButtonsEnabled;
  if (ui.CallsEnabled) j["callsEnabled"] = *ui.CallsEnabled;
  if (!ui.HidTriggers.empty()) {
    ojson ts = ojson::array();
    for (const auto& t : ui.HidTriggers) ts.push_back(encodeHidTrigger(t));
    j["hidTriggers"] = std::move(ts);
  }
  j["ofertaEnabled"] = ui.OfertaEnabled;
  j["avisosEnabled"] = ui.AvisosEnabled;
  j["deskRequests"] = ui.DeskRequests;
  ojson modules = ojson::object();
  modules["oferta"] = ui.Modules.Oferta;
  modules["avisos"] = ui.Modules.Avisos;
  modules["alertas"] = ui.Modules.Alertas;
  modules["colaborador"] = ui.Modules.Colaborador;
  modules["veiculo"] = ui.Modules.Veiculo;
  j["modules"] = std::move(modules);
  j["avisoPlayOnce"] = ui.AvisoPlayOnce;
  if (!ui.ServerLists.empty()) j["serverLists"] = ui.ServerLists;
  return j;
}

}  // namespace radio
