#include "announce/desk_link.h"

#include "internal/base/log.h"

namespace radio {

namespace {

class deskAppLink : public deskLink {
public:
  explicit deskAppLink(std::shared_ptr<DeskApp> desk) : desk_(std::move(desk)) {}

  void Apply(const Context& ctx, std::string_view message) override {
    // A push that does not decode leaves the panel as it was; the next
    // push replaces it whole.
    if (auto r = desk_->Apply(ctx, message); !r) Logf("deskapp", "{}", r.error());
  }
  void ClearDeskRequests() override { desk_->ClearDeskRequests(); }
  bool DeskRequests() override { return desk_->DeskRequests(); }
  nlohmann::json StatusKeys() override { return deskStatusKeys(desk_->View()); }

private:
  std::shared_ptr<DeskApp> desk_;
};

}  // namespace

std::shared_ptr<deskLink> NewDeskLink(std::shared_ptr<DeskApp> desk) {
  if (!desk) return nullptr;
  return std::make_shared<deskAppLink>(std::move(desk));
}

nlohmann::json deskStatusKeys(const DeskAppUI& view) {
  nlohmann::json buttons = nlohmann::json::array();
  for (const DeskAppButton& b : buttonsOf(view)) {
    if (!buttonEnabled(b)) continue;
    buttons.push_back({{"id", b.ID},
                       {"label", b.Label},
                       {"ready", b.Ready},
                       {"group", b.Group},
                       {"imageUrl", b.ImageURL},
                       {"imageChecksum", b.ImageChecksum}});
  }
  // The page's JSON form of the same view, so the server reads one shape.
  const nlohmann::ordered_json full = toJSON(view);
  nlohmann::json out = nlohmann::json::object();
  out["buttons"] = std::move(buttons);
  for (const char* key : {"calls", "callForms", "lists", "voice"}) {
    out[key] = full.contains(key) ? nlohmann::json::parse(full[key].dump()) : nlohmann::json(nullptr);
  }
  return out;
}

}  // namespace radio
