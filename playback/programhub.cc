#include "playback/programhub.h"

#include <chrono>
#include <string>

#include "internal/base/unicode.h"

namespace radio {

namespace {
constexpr std::string_view kDefaultZone = "America/Sao_Paulo";

Zone defaultZone() {
  static const Zone z = LoadZone(kDefaultZone).value_or(Zone::UTC());
  return z;
}
}  // namespace

Zone resolveZone(std::string_view name) {
  std::string_view n = TrimSpace(name);
  if (n.empty() || n == "Local") return defaultZone();
  auto z = LoadZone(n);
  return z ? *z : defaultZone();
}

std::vector<core::PlaylistSchedule> defaultPlaylists() {
  core::PlaylistSchedule p;
  p.ID = "default";
  p.Active = true;
  core::TemplateSchedule music;
  music.ID = "music";
  music.Order = 0;
  music.Kind = "music";
  core::TemplateSchedule spot;
  spot.ID = "spot";
  spot.Order = 1;
  spot.Kind = "spot";
  p.Templates = {music, spot};
  return {p};
}

std::vector<core::MediaSchedule> schedulesFromFiles(const std::vector<ServerMediaFile>& files) {
  std::vector<core::MediaSchedule> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    if (f.ID <= 0) continue;
    core::MediaSchedule m;
    m.ID = std::to_string(f.ID);
    m.Kind = f.Kind.empty() ? "music" : f.Kind;
    m.Filename = f.Filename;
    m.AllowTimeStart = f.AllowTimeStart;
    m.AllowTimeEnd = f.AllowTimeEnd;
    m.AllowDateStart = f.AllowDateStart;
    m.AllowDateEnd = f.AllowDateEnd;
    m.DaysOfWeek = f.DaysOfWeek;
    m.EventStartTime = f.EventStartTime;
    m.InterruptMusic = f.InterruptMusic;
    m.Priority = f.Priority == 0 ? 2 : f.Priority;
    m.EventInstanceID = f.EventInstance;
    m.RequiredPlays = f.RequiredPlays;
    m.NeedCorrectDatetime = f.NeedCorrectDatetime;
    m.Tags = f.Tags;
    m.DurationSec = f.DurationSec;
    out.push_back(std::move(m));
  }
  return out;
}

ProgramHub::ProgramHub() : ProgramHub(NewTrustedClock()) {}

ProgramHub::ProgramHub(std::shared_ptr<TrustedClock> clock)
    : cadence_(core::DefaultCadence()),
      window_(core::DefaultCommercialWindow()),
      zone_(defaultZone()),
      clock_(std::move(clock)) {}

std::shared_ptr<ProgramHub> NewProgramHub() { return std::make_shared<ProgramHub>(); }

ProgramSnapshot ProgramHub::Snapshot() const {
  std::lock_guard lk(mu_);
  ProgramSnapshot s;
  if (media_ && *media_ && !(*media_)->empty()) s.media = *media_;
  if (playlists_ && *playlists_ && !(*playlists_)->empty()) s.playlists = *playlists_;
  s.cadence = cadence_;
  s.window = window_;
  return s;
}

void ProgramHub::SetFiles(const std::vector<ServerMediaFile>& files) {
  auto media = std::make_shared<const std::vector<core::MediaSchedule>>(schedulesFromFiles(files));
  std::lock_guard lk(mu_);
  media_ = std::move(media);
  if (!playlists_) playlists_ = std::make_shared<const std::vector<core::PlaylistSchedule>>(defaultPlaylists());
}

void ProgramHub::Clear() {
  std::lock_guard lk(mu_);
  media_.reset();
  playlists_ = std::make_shared<const std::vector<core::PlaylistSchedule>>();
}

void ProgramHub::SetPlaylists(std::vector<core::PlaylistSchedule> list) {
  if (list.empty()) return;
  auto shared = std::make_shared<const std::vector<core::PlaylistSchedule>>(std::move(list));
  std::lock_guard lk(mu_);
  playlists_ = std::move(shared);
}

void ProgramHub::SetWindow(const core::CommercialWindow& window) {
  std::lock_guard lk(mu_);
  window_ = window;
}

void ProgramHub::SetZone(std::string_view name) {
  Zone z = resolveZone(name);
  std::lock_guard lk(mu_);
  zone_ = z;
}

void ProgramHub::SetCadence(std::string_view pattern) {
  if (TrimSpace(pattern).empty()) return;
  core::CadencePolicy c = core::CadenceFromPattern(pattern);
  std::lock_guard lk(mu_);
  cadence_ = std::move(c);
}

Zone ProgramHub::CurrentZone() const {
  std::lock_guard lk(mu_);
  return zone_;
}

// The zone is read under the hub's lock and the clock asked after it is
// released: the two locks are never held together.
Time ProgramHub::Now() const { return Time::FromUnixMilli(clock_->NowMillis(), CurrentZone()); }

bool ProgramHub::ClockTrusted() const { return clock_->Trusted(CurrentZone()); }

Time NowOf(const ProgramHub* hub) {
  if (hub != nullptr) return hub->Now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return Time::FromUnixMilli(ms, resolveZone(""));
}

bool ClockTrustedOf(const ProgramHub* hub) { return hub != nullptr && hub->ClockTrusted(); }

}  // namespace radio
