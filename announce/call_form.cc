#include "announce/call_form.h"

#include "internal/base/json.h"
#include "internal/base/json_type_error.h"

namespace radio {

Result<> Decode(const nlohmann::json& v, CallField& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return json::TypeError(v, "a call field");
  if (auto r = json::Field(v, "id", out.ID); !r) return r;
  if (auto r = json::Field(v, "label", out.Label); !r) return r;
  if (auto r = json::Field(v, "type", out.Type); !r) return r;
  if (auto r = json::Field(v, "list", out.List); !r) return r;
  if (auto r = json::Field(v, "minLength", out.MinLength); !r) return r;
  return json::Field(v, "maxLength", out.MaxLength);
}

Result<> Decode(const nlohmann::json& v, CallForm& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return json::TypeError(v, "a call form");
  if (auto r = json::Field(v, "template", out.Template); !r) return r;
  if (auto r = json::Field(v, "templateM", out.TemplateM); !r) return r;
  if (auto r = json::Field(v, "templateF", out.TemplateF); !r) return r;
  if (auto r = json::Field(v, "templateRepeat", out.TemplateRepeat); !r) return r;
  if (auto r = json::Field(v, "speechRepeat", out.SpeechRepeat); !r) return r;
  if (auto r = json::Field(v, "templates", out.Templates); !r) return r;
  if (auto r = json::Field(v, "templatesM", out.TemplatesM); !r) return r;
  if (auto r = json::Field(v, "templatesF", out.TemplatesF); !r) return r;
  return json::Field(v, "fields", out.Fields);
}

Result<> Decode(const nlohmann::json& v, CallForms& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return json::TypeError(v, "call forms");
  CallForms forms;
  for (auto it = v.begin(); it != v.end(); ++it) {
    CallForm f;
    if (auto r = Decode(it.value(), f); !r) return Wrap("call form " + it.key(), r.error());
    forms[it.key()] = std::move(f);
  }
  out = std::move(forms);
  return {};
}

nlohmann::ordered_json encodeCallField(const CallField& f) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = f.ID;
  j["label"] = f.Label;
  j["type"] = f.Type;
  j["list"] = f.List;
  j["minLength"] = f.MinLength;
  j["maxLength"] = f.MaxLength;
  return j;
}

nlohmann::ordered_json encodeCallForm(const CallForm& f) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto list = [&](const char* key, const std::vector<std::string>& v) {
    if (!v.empty()) j[key] = v;
  };
  text("template", f.Template);
  text("templateM", f.TemplateM);
  text("templateF", f.TemplateF);
  text("templateRepeat", f.TemplateRepeat);
  if (f.SpeechRepeat != 0) j["speechRepeat"] = f.SpeechRepeat;
  list("templates", f.Templates);
  list("templatesM", f.TemplatesM);
  list("templatesF", f.TemplatesF);
  if (!f.Fields.empty()) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    for (const auto& field : f.Fields) fields.push_back(encodeCallField(field));
    j["fields"] = std::move(fields);
  }
  return j;
}

nlohmann::ordered_json encodeCallForms(const CallForms& forms) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [kind, form] : forms) j[kind] = encodeCallForm(form);
  return j;
}

CallForm defaultCallForm(std::string_view kind) {
  CallForm f;
  if (kind == "interno") {
    f.TemplateM = "Atenção funcionário {funcionario}, favor comparecer ao setor de {setor}.";
    f.TemplateF = "Atenção funcionária {funcionario}, favor comparecer ao setor de {setor}.";
    f.SpeechRepeat = 1;
    f.Fields = {
        {.ID = "genero", .Label = "Gênero", .Type = "gender"},
        {.ID = "funcionario", .Label = "Funcionário", .Type = "text", .MinLength = 2},
        {.ID = "setor", .Label = "Setor", .Type = "combo", .List = "setor", .MinLength = 2},
    };
  } else if (kind == "estacionamento") {
    f.Template = "Atenção proprietário do veículo {modelo}, {cor}, placa {placa}, favor comparecer ao estacionamento.";
    f.TemplateRepeat = "Proprietário do veículo {modelo}, {cor}, placa {placa}, favor comparecer ao estacionamento.";
    f.SpeechRepeat = 2;
  }
  return f;
}

bool formHasText(const CallForm& f) {
  return !f.Template.empty() || !f.TemplateM.empty() || !f.TemplateF.empty() || !f.Templates.empty() ||
         !f.TemplatesM.empty() || !f.TemplatesF.empty();
}

CallForm resolveCallForm(std::string_view kind, const CallForms* forms) {
  CallForm builtin = defaultCallForm(kind);
  if (forms == nullptr) return builtin;
  auto it = forms->find(std::string(kind));
  if (it == forms->end()) return builtin;
  const CallForm& server = it->second;
  if (!formHasText(server) && server.Fields.empty() && kind != "livre") return builtin;

  CallForm out = server;
  if (out.SpeechRepeat < 1) out.SpeechRepeat = builtin.SpeechRepeat < 1 ? 1 : builtin.SpeechRepeat;
  if (kind == "estacionamento" && out.TemplateRepeat.empty()) out.TemplateRepeat = builtin.TemplateRepeat;
  if (kind == "interno") {
    if (out.Template.empty() && out.Templates.empty()) {
      if (out.TemplateM.empty() && out.TemplatesM.empty()) out.TemplateM = builtin.TemplateM;
      if (out.TemplateF.empty() && out.TemplatesF.empty()) out.TemplateF = builtin.TemplateF;
    }
    if (out.Fields.empty()) out.Fields = builtin.Fields;
  }
  return out;
}

}  // namespace radio
