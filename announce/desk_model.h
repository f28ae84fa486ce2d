#pragma once

// The desk panel as the server pushes it ("deskAppUI"): alert buttons with
// their clips, the chime, the voice of spoken calls, the lists and forms of
// the call screens, the screens switched on and the USB button triggers.
// Value records, the parser of a push and the JSON the page reads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "announce/call_form.h"
#include "announce/hid_rules.h"
#include "internal/base/error.h"

namespace radio {

struct DeskAppVoice {
  std::string VoiceID;
  std::string Name;
  bool operator==(const DeskAppVoice&) const = default;
};

// The chime played before a button's clip.
struct DeskAppAsset {
  std::string ID;
  std::string URL;
  std::string Checksum;  // normalised MD5 hex of the audio
  int64_t DurationSec = 0;
  bool operator==(const DeskAppAsset&) const = default;
};

// One recording of a button.
struct DeskAppClip {
  std::string ID;
  std::string URL;
  std::string Checksum;
  int64_t FileID = 0;
  bool operator==(const DeskAppClip&) const = default;
};

struct DeskAppButton {
  std::string ID;  // as sent: names the button's folder through safeID
  std::string Label;
  std::string Group;
  int64_t FileID = 0;
  std::string URL;
  std::string Checksum;
  std::string Kind;
  bool Ready = false;   // one of its clip files is on disk
  bool Failed = false;  // the last run fetched none of its clips and some failed
  std::optional<bool> Enabled;
  std::optional<int64_t> DuckLevel;
  std::optional<bool> Chime;
  std::string ImageURL;  // https only
  std::string ImageChecksum;
  std::vector<DeskAppClip> Variants;  // at most kMaxButtonVariants
  bool New = false;
  bool operator==(const DeskAppButton&) const = default;
};

inline constexpr size_t kMaxButtonVariants = 8;

// Which screens the page shows; derived by the view.
struct DeskModules {
  bool Oferta = false;
  bool Avisos = false;
  bool Alertas = false;
  bool Colaborador = false;
  bool Veiculo = false;
  bool operator==(const DeskModules&) const = default;
};

using DeskLists = std::map<std::string, std::vector<std::string>>;

// Collections that the push left out stay absent (none), which the page
// sees as null.
struct DeskAppUI {
  bool Available = false;
  DeskAppVoice Voice;
  DeskAppAsset Chime;
  std::optional<std::vector<DeskAppButton>> Buttons;
  std::string Accent;
  std::optional<DeskLists> Lists;
  std::optional<std::vector<std::string>> Calls;
  std::optional<radio::CallForms> CallForms;
  std::optional<bool> ButtonsEnabled;
  std::optional<bool> CallsEnabled;
  std::vector<HidTrigger> HidTriggers;
  bool OfertaEnabled = false;
  bool AvisosEnabled = false;
  bool DeskRequests = false;
  DeskModules Modules;
  bool AvisoPlayOnce = false;
  DeskLists ServerLists;
  bool operator==(const DeskAppUI&) const = default;
};

// An unset switch counts as on (master switches, a button's Enabled).
inline bool flagOn(const std::optional<bool>& f) { return !f.has_value() || *f; }
// Only a switch set to true counts.
inline bool flagSet(const std::optional<bool>& f) { return f.value_or(false); }
inline bool buttonEnabled(const DeskAppButton& b) { return flagOn(b.Enabled); }

// The buttons, or an empty list when absent.
const std::vector<DeskAppButton>& buttonsOf(const DeskAppUI& ui);
// The first button with that id, or null.
const DeskAppButton* findButton(const DeskAppUI& ui, std::string_view id);

// Parses one push. A payload that does not decode (not JSON, or a key of
// the wrong JSON type, also inside "data") is an error.
Result<DeskAppUI> parseDeskAppUI(std::string_view payload);

// A deep copy. Value records copy deeply already; named for the places that
// take a copy to work on without the lock.
inline DeskAppUI cloneDeskAppUI(const DeskAppUI& ui) { return ui; }

// The recordings of a button: its usable variants, else one clip made from
// its own URL and checksum, else none.
std::vector<DeskAppClip> buttonClips(const DeskAppButton& b);

// The page's JSON, keys in the model's order.
nlohmann::ordered_json toJSON(const DeskAppUI& ui);
nlohmann::ordered_json toJSON(const DeskAppButton& b);

}  // namespace radio
