#include <cmath>

#include <fmt/format.h>

#include "core/exacttime.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "playback/player.h"

namespace radio {

namespace {

int64_t catalogMs(const core::MediaSchedule& m) { return m.DurationSec > 0 ? m.DurationSec * 1000 : 0; }

}  // namespace

std::string playClass(std::string_view kind, std::string_view source, const std::vector<std::string>& tags) {
  if (kind == "call" || kind == "chamada") return "Chamada";
  if (kind == "deskapp") {
    std::string s = UpperASCII(TrimSpace(source));
    if (s == "OFERTA") return "Oferta";
    if (s == "CHAMADA") return "Chamada";
    if (s == "AVISO") return "Aviso";
    return "Spot";
  }
  if (!core::IsCommercial(kind) && !core::IsEvent(kind)) return "Música";
  for (const auto& tag : tags) {
    std::string_view t = TrimSpace(tag);
    if (EqualFold(t, "As_Oferta")) return "Oferta";
    if (EqualFold(t, "As_Aviso")) return "Aviso";
  }
  return "Spot";
}

std::string formatElapsed(int64_t s) {
  if (s < 0) s = 0;
  int64_t h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, sec);
  return fmt::format("{}:{:02}", m, sec);
}

std::string Player::Status() { return air_.Status(); }
bool Player::Wanted() { return air_.Wanted(); }
bool Player::IsPlaying() { return air_.IsPlaying(); }
bool Player::Loading() { return air_.Loading(); }
bool Player::Busy() { return air_.Busy(); }
bool Player::Muted() { return output_.Muted(); }
double Player::Master() { return output_.Master(); }
double Player::DuckFactor() { return output_.Duck(); }
std::vector<double> Player::Levels() { return air_.Levels(); }
int64_t Player::ElapsedSeconds() { return air_.ElapsedSeconds(); }
std::string Player::StreamURL() { return air_.StreamURL(); }

std::pair<std::string, std::string> Player::NowPlaying() {
  auto [d, title] = air_.Item();
  if (!d) return {"", title};
  std::string cls = playClass(d->Media.Kind, core::String(d->Source), d->Media.Tags);
  return {cls, d->Media.Filename.empty() ? title : d->Media.Filename};
}

liveSnapshot Player::heartbeatLive() {
  OnAir::Live live = air_.Now();
  liveSnapshot s;
  if (live.item) {
    s.FileID = DecimalID(live.item->Media.ID);
    s.FileName = live.item->Media.Filename;
    s.DurationMs = catalogMs(live.item->Media);
    s.DecodedMs = live.decodedMs;
  }
  s.PositionMs = live.positionMs;
  s.IsPlaying = live.playing;
  s.Volume = output_.Volume();
  s.Muted = output_.Muted();
  return s;
}

bool Player::overlayBlocked() { return holdsAnnouncementsBack(air_.Active().first.get()); }

bool Player::activeIsCommercial() {
  auto d = air_.Active().first;
  return d && core::IsCommercial(d->Media.Kind);
}

bool Player::blocksUpdate() { return Busy() || overlayBlocked(); }

}  // namespace radio
