#include "shell/templates.h"

namespace radio {

extern const char kTemplatesJSON[];

namespace {

using nlohmann::json;

template <class T>
void opt(const json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) it->get_to(out);
}

Field fieldFrom(const json& j) {
  Field f;
  opt(j, "id", f.ID);
  opt(j, "label", f.Label);
  opt(j, "type", f.Type);
  opt(j, "list", f.List);
  opt(j, "placeholder", f.Placeholder);
  opt(j, "maxLength", f.MaxLength);
  opt(j, "minLength", f.MinLength);
  return f;
}

Category categoryFrom(const json& j) {
  Category c;
  opt(j, "id", c.ID);
  opt(j, "name", c.Name);
  opt(j, "eyebrow", c.Eyebrow);
  opt(j, "sub", c.Sub);
  if (auto it = j.find("presets"); it != j.end() && it->is_array()) {
    for (const auto& p : *it) {
      Preset pr;
      opt(p, "id", pr.ID);
      opt(p, "name", pr.Name);
      opt(p, "art", pr.Art);
      opt(p, "text", pr.Text);
      c.Presets.push_back(std::move(pr));
    }
  }
  if (auto it = j.find("form"); it != j.end() && it->is_object()) {
    FormSpec f;
    opt(*it, "template", f.Template);
    opt(*it, "templateRepeat", f.TemplateRepeat);
    opt(*it, "repeat", f.Repeat);
    if (auto fs = it->find("fields"); fs != it->end() && fs->is_array()) {
      for (const auto& fj : *fs) f.Fields.push_back(fieldFrom(fj));
    }
    c.Form = std::move(f);
  }
  if (auto it = j.find("freeform"); it != j.end() && it->is_object()) {
    radio::Freeform f;
    opt(*it, "placeholder", f.Placeholder);
    opt(*it, "maxLength", f.MaxLength);
    opt(*it, "minLength", f.MinLength);
    opt(*it, "suggestions", f.Suggestions);
    c.Freeform = std::move(f);
  }
  return c;
}

}  // namespace

Result<Templates> decodeTemplates(std::string_view text) {
  try {
    json j = json::parse(text);
    if (!j.is_object()) return FailCode(radio::ErrorCode::Invalid, "templates: not an object");
    Templates t;
    if (auto s = j.find("store"); s != j.end() && s->is_object()) {
      opt(*s, "name", t.Store.Name);
      opt(*s, "unit", t.Store.Unit);
      opt(*s, "stream", t.Store.Stream);
    }
    opt(j, "lists", t.Lists);
    if (auto v = j.find("vignettes"); v != j.end() && v->is_array()) {
      for (const auto& vj : *v) {
        Vignette vg;
        opt(vj, "id", vg.ID);
        opt(vj, "name", vg.Name);
        opt(vj, "hint", vg.Hint);
        opt(vj, "prompt", vg.Prompt);
        opt(vj, "duration", vg.Duration);
        t.Vignettes.push_back(std::move(vg));
      }
    }
    if (auto c = j.find("categories"); c != j.end() && c->is_array()) {
      for (const auto& cj : *c) t.Categories.push_back(categoryFrom(cj));
    }
    if (auto d = j.find("defaults"); d != j.end() && !d->is_null()) {
      auto cfg = DecodeConfig(d->dump());
      if (!cfg) return Wrap("templates: defaults", cfg.error());
      t.Defaults = std::move(*cfg);
    }
    return t;
  } catch (const json::exception& e) {
    return FailCode(radio::ErrorCode::Invalid, "templates: {}", e.what());
  }
}

Result<Templates> loadTemplates() { return decodeTemplates(kTemplatesJSON); }

json templatesJSON(const Templates& t) {
  json cats = json::array();
  for (const auto& c : t.Categories) {
    json presets = json::array();
    for (const auto& p : c.Presets) presets.push_back({{"id", p.ID}, {"name", p.Name}, {"art", p.Art}, {"text", p.Text}});
    json form = nullptr;
    if (c.Form) {
      json fields = json::array();
      for (const auto& f : c.Form->Fields) {
        fields.push_back({{"id", f.ID}, {"label", f.Label}, {"type", f.Type}, {"list", f.List},
                          {"placeholder", f.Placeholder}, {"maxLength", f.MaxLength}, {"minLength", f.MinLength}});
      }
      form = {{"template", c.Form->Template}, {"templateRepeat", c.Form->TemplateRepeat},
              {"repeat", c.Form->Repeat}, {"fields", fields}};
    }
    json freeform = nullptr;
    if (c.Freeform) {
      freeform = {{"placeholder", c.Freeform->Placeholder}, {"maxLength", c.Freeform->MaxLength},
                  {"minLength", c.Freeform->MinLength}, {"suggestions", c.Freeform->Suggestions}};
    }
    cats.push_back({{"id", c.ID}, {"name", c.Name}, {"eyebrow", c.Eyebrow}, {"sub", c.Sub},
                    {"presets", presets}, {"form", form}, {"freeform", freeform}});
  }
  json vignettes = json::array();
  for (const auto& v : t.Vignettes) {
    vignettes.push_back({{"id", v.ID}, {"name", v.Name}, {"hint", v.Hint}, {"prompt", v.Prompt},
                         {"duration", v.Duration}});
  }
  return {{"store", {{"name", t.Store.Name}, {"unit", t.Store.Unit}, {"stream", t.Store.Stream}}},
          {"lists", t.Lists},
          {"vignettes", vignettes},
          {"categories", cats},
          {"defaults", json::parse(EncodeConfig(t.Defaults))}};
}

}  // namespace radio
