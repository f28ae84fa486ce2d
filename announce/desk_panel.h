#pragma once

// What the announcements need of the desk panel: its buttons and their
// clips, the chime, the voice, the call kinds it allows and the value lists
// of its call forms. The desk panel implements it; tests bring a small one.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "announce/call_result.h"
#include "internal/base/error.h"
#include "playback/byte_source.h"

namespace radio {

// One button as the announcer reads it; an unknown id gives the empty button.
struct deskButtonInfo {
  std::string Label;
  std::optional<int> DuckLevel;  // percent
  std::optional<bool> Chime;
  // The file id of the first button with this id in the panel's view.
  int64_t FileID = 0;
};

// The clip variant that opened.
struct deskClipRecord {
  std::string ID;
  std::string Checksum;
  int64_t FileID = 0;
};

struct openedButtonClip {
  std::unique_ptr<ByteSource> Stream;
  std::string Label;  // the button's label, else its id
  deskClipRecord Clip;
};

using listMap = std::map<std::string, std::vector<std::string>>;
using callValueMap = std::map<std::string, std::string>;

class DeskPanel {
public:
  virtual ~DeskPanel() = default;

  // Success when the button can play now; else the reason, as the page shows it.
  virtual Result<> ClipReady(std::string_view buttonId) = 0;
  virtual deskButtonInfo Button(std::string_view buttonId) = 0;
  // The next variant of the button's clip, verified and open.
  virtual Result<openedButtonClip> OpenButtonClip(std::string_view buttonId) = 0;
  virtual void RememberClipPick(std::string_view buttonId, std::string_view clipId) = 0;
  virtual Result<std::unique_ptr<ByteSource>> OpenChime() = 0;
  // The panel's voice for spoken calls ("" when none).
  virtual std::string VoiceID() = 0;

  virtual bool AllowsCall(std::string_view kind) = 0;
  // The draft of a call from the panel's form for the kind and its
  // remembered rotation.
  virtual callResult BuildCall(std::string_view kind, const callValueMap& values) = 0;
  virtual void RememberCallPick(std::string_view key, int index) = 0;
  // The server's lists with the learned values merged in.
  virtual listMap Lists() = 0;
  // The server's lists alone.
  virtual listMap ServerLists() = 0;
  // Tells the panel's watchers (the page) that it changed.
  virtual void fire() = 0;
  // Its audio files: how many are ready, and how many there are.
  virtual std::pair<int64_t, int64_t> SyncCounts() { return {0, 0}; }
};

}  // namespace radio
