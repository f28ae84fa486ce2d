#include "announce/desk_panel_app.h"

#include "announce/call_forms.h"
#include "playback/container_bytes.h"

namespace radio {

namespace {

class deskAppPanel : public DeskPanel {
public:
  explicit deskAppPanel(std::shared_ptr<DeskApp> desk) : desk_(std::move(desk)) {}

  Result<> ClipReady(std::string_view buttonId) override { return desk_->ClipReady(buttonId); }

  deskButtonInfo Button(std::string_view buttonId) override {
    auto b = desk_->Button(buttonId);
    if (!b) return {};
    deskButtonInfo info{.Label = b->Label, .Chime = b->Chime, .FileID = b->FileID};
    if (b->DuckLevel) info.DuckLevel = static_cast<int>(*b->DuckLevel);
    return info;
  }

  Result<openedButtonClip> OpenButtonClip(std::string_view buttonId) override {
    ButtonClip c = desk_->OpenButtonClip(buttonId);
    if (!c.Reader) return Fail(c.Reader.error());
    return openedButtonClip{ContainerBytes(std::move(*c.Reader)), c.Label,
                            deskClipRecord{c.Clip.ID, c.Clip.Checksum, c.Clip.FileID}};
  }

  void RememberClipPick(std::string_view buttonId, std::string_view clipId) override {
    desk_->RememberClipPick(std::string(buttonId), std::string(clipId));
  }

  Result<std::unique_ptr<ByteSource>> OpenChime() override {
    auto r = desk_->OpenChime();
    if (!r) return Fail(r.error());
    return ContainerBytes(std::move(*r));
  }

  std::string VoiceID() override { return desk_->Voice().VoiceID; }
  bool AllowsCall(std::string_view kind) override { return desk_->AllowsCall(kind); }

  callResult BuildCall(std::string_view kind, const callValueMap& values) override {
    const std::optional<CallForms> forms = desk_->ServerCallForms();
    const CallForm form = resolveCallForm(kind, forms ? &*forms : nullptr);
    const int64_t last = desk_->CallPick(callPickKey(kind, values));
    return buildCallResult(kind, values, static_cast<int>(last), form);
  }

  void RememberCallPick(std::string_view key, int index) override {
    desk_->RememberCallPick(std::string(key), index);
  }
  listMap Lists() override { return desk_->View().Lists.value_or(listMap{}); }
  listMap ServerLists() override { return desk_->ServerLists(); }
  void fire() override { desk_->Changed(); }
  std::pair<int64_t, int64_t> SyncCounts() override { return desk_->Sync(); }

private:
  std::shared_ptr<DeskApp> desk_;
};

}  // namespace

std::shared_ptr<DeskPanel> NewDeskPanel(std::shared_ptr<DeskApp> desk) {
  if (!desk) return nullptr;
  return std::make_shared<deskAppPanel>(std::move(desk));
}

}  // namespace radio
