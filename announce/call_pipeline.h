#pragma once

// A spoken call from a remote command to the air: the draft from the form,
// the player held from the first stage, the server's rewrite judged, the
// call spoken by the announcer, the rotation remembered and new list
// values learned.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "announce/announcer.h"
#include "announce/call_forms.h"
#include "announce/desk_panel.h"
#include "internal/base/context.h"
#include "playback/player.h"
#include "serverlink/server_calls.h"
#include "storage/radio_db.h"
#include "storage/store.h"

namespace radio {

class RadioSync;

// What a call uses of the application; any member but the announcer may be
// absent.
struct callServices {
  Context ctx = Context::Background();
  std::shared_ptr<Player> player;
  std::shared_ptr<Store> store;
  std::shared_ptr<Announcer> announcer;
  std::shared_ptr<RadioDB> rdb;
  DeskPanel* desk = nullptr;
  std::string installPath;
  // The session's rewrite and list-learning calls; both absent without a
  // session, which makes every call offline.
  std::function<rewriteAnswer(const Context&, std::string_view kind, std::string_view draft, const callValues&)>
      rewrite;
  std::function<void(std::string_view list, std::string_view value)> sendLearn;
};

// Fills the two session calls from the session (none when it is absent).
void useSession(callServices& s, std::shared_ptr<RadioSync> sync);

struct spokenCall {
  std::string text;
  std::string audioSHA256;
};

inline constexpr Duration kCallRewriteLimit = std::chrono::seconds(60);

Result<spokenCall> announceCall(const callServices& s, std::string_view kind, const callValueMap& values,
                                std::optional<bool> chime);
// After a successful call: remembers typed values that the server's lists
// lack and tells the server of them.
void learnCallValues(const callServices& s, std::string_view kind, const callValueMap& values);

}  // namespace radio
