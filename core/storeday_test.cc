#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/storeday_test.h"

namespace core {
namespace {

using namespace storeday;
using std::chrono::minutes;

radio::Zone Store() { return radio::Zone::Fixed(-3 * 3600); }
Time At(int h, int m = 0, int s = 0) { return Time::Date(2024, 5, 2, h, m, s, 0, Store()); }

Programme Realistic() {
  Programme p;
  PlaylistSchedule pl;
  pl.ID = "loja";
  pl.Active = true;
  pl.Templates = {templ("pop", 1, "music", {"pop"}, 50), templ("rock", 2, "music", {"rock"}, 30),
                  templ("mpb", 3, "music", {"mpb"}, 20), templ("spots", 4, "spot", {})};
  p.playlists = {pl};
  const char* genres[] = {"pop", "rock", "mpb"};
  for (int i = 0; i < 60; ++i) {
    p.media.push_back(media(std::to_string(1000 + i), "music", "faixa" + std::to_string(i) + ".mp3",
                            {genres[i % 3]}, 150 + (i * 37) % 90));
  }
  struct Free {
    const char* name;
    const char* tag;
  } free[] = {{"Oferta Carnes Picanha.mp3", "acougue"},  {"Oferta Frango Assado.mp3", "acougue"},
              {"Unidade Centro - Oferta Carnes Frescas.mp3", "acougue"},
              {"Unidade Sul - Carnes Frescas Hoje.mp3", "acougue"},
              {"Frios Queijo Prato.mp3", "frios"},        {"Frios Presunto Sadia.mp3", "frios"},
              {"Padaria Pao Frances.mp3", "padaria"},     {"Padaria Bolo Caseiro.mp3", "padaria"},
              {"Hortifruti Banana.mp3", "hortifruti"},    {"Hortifruti Tomate.mp3", "hortifruti"},
              {"Bebidas Cerveja Gelada.mp3", "bebidas"}, {"Bebidas Refrigerante.mp3", "bebidas"},
              {"Limpeza Sabao Po.mp3", "limpeza"},        {"Higiene Creme Dental.mp3", "higiene"},
              {"Jingle Velmar 01.mp3", "vinheta"},        {"Jingle Velmar Noite.mp3", "vinheta"}};
  int id = 2000;
  for (const auto& f : free) {
    bool jingle = std::string(f.name).starts_with("Jingle");
    p.media.push_back(media(std::to_string(id++), "spot", f.name, {f.tag}, jingle ? 10 : 30));
  }
  auto quota = [&](std::string id, const char* name, int64_t required, std::string start = "",
                   std::string end = "") {
    MediaSchedule m = media(std::move(id), "spot", name, {"parceiro"}, 30);
    m.RequiredPlays = required;
    m.AllowTimeStart = std::move(start);
    m.AllowTimeEnd = std::move(end);
    p.media.push_back(m);
  };
  quota("3000", "Farmacia Popular.mp3", 6);
  quota("3001", "Banco Digital.mp3", 4);
  quota("3002", "Posto Combustivel.mp3", 8);
  quota("3003", "Seguro Auto.mp3", 4, "09:00", "17:00");
  quota("3004", "Cartao Fidelidade.mp3", 3, "14:00", "20:00");
  MediaSchedule hour = media("4000", "spot", "Hora Certa.mp3", {}, 20);
  hour.AllowTimeStart = hour.AllowTimeEnd = "10:00:00";
  hour.RequiredPlays = 1;
  MediaSchedule opening = media("4001", "spot", "Abertura Acougue.mp3", {}, 25);
  opening.AllowTimeStart = "15:00:00";
  opening.AllowTimeEnd = "15:00:30";
  opening.InterruptMusic = true;
  opening.RequiredPlays = 1;
  MediaSchedule lunch = media("4002", "event", "Aviso Almoco.mp3", {}, 40);
  lunch.EventStartTime = "12:00";
  lunch.InterruptMusic = true;
  MediaSchedule closing = media("4003", "event", "Fechamento.mp3", {}, 60);
  closing.EventStartTime = "21:30";
  closing.InterruptMusic = true;
  closing.Priority = 5;
  p.media.insert(p.media.end(), {hour, opening, lunch, closing});
  return p;
}

// A whole store day with the player's loop. The pre-emption check runs
// every 5 seconds here (every 200 ms in the benchmark): the events' windows
// last a minute, so the coarser tick still meets every one of them while
// the test stays quick under the sanitizers.
TEST(StoreDay, InvariantsHoldOverAWholeDay) {
  Programme p = Realistic();
  std::map<std::string, const MediaSchedule*> byID;
  for (const auto& m : p.media) byID[m.ID] = &m;
  CoreState state;
  std::vector<Play> plays = storeday::Run(p, state, At(6), At(23), std::chrono::seconds(5));
  ASSERT_GT(plays.size(), 250u);

  // Every quota commercial reaches its plays.
  for (const auto& m : p.media) {
    if (m.RequiredPlays <= 0 || IsExactTime(m)) continue;
    int64_t completed = 0;
    for (const auto& r : state.Quota.Records) {
      if (r.MediaID == m.ID) completed = r.Completed;
    }
    EXPECT_EQ(completed, m.RequiredPlays) << m.Filename;
  }
  EXPECT_TRUE(state.Quota.Active.empty());

  std::set<std::string> exactPlayed;
  std::map<std::string, Time> lastFree;
  Time lastJingle;
  int expansionsThisLap = 0;
  for (const auto& pl : plays) {
    const MediaSchedule& m = *byID[pl.mediaID];
    if (pl.source == SelectionSource::ExactTime) {
      ASSERT_TRUE(pl.exact);
      EXPECT_GE(pl.start, pl.exact->WindowStart) << m.Filename;
      EXPECT_LE(pl.start, pl.exact->WindowEnd) << m.Filename;
      exactPlayed.insert(m.ID);
      EXPECT_EQ(pl.cadenceAfter, pl.cadenceBefore);
      continue;
    }
    if (IsCommercial(m.Kind) && m.RequiredPlays <= 0) {
      if (lastFree.contains(m.ID)) {
        EXPECT_GE(pl.start.Sub(lastFree[m.ID]), minutes(20)) << m.Filename << " " << radio::FormatRFC3339(pl.start);
      }
      // An interrupted spot did not air; it may take its slot again.
      if (pl.outcome == PlaybackOutcome::Completed) lastFree[m.ID] = pl.start;
    }
    if (IsJingle(m)) {
      if (!lastJingle.IsZero()) {
        EXPECT_GE(pl.start.Sub(lastJingle), minutes(12)) << radio::FormatRFC3339(pl.start);
      }
      lastJingle = pl.start;
    }
    // The cadence: a music slot holds music, or once per lap a quota
    // commercial; a commercial slot a commercial, or music when none may
    // play. Each item that counts moves one slot on.
    CadenceSlot slot = p.cadence.SlotAt(pl.cadenceBefore, pl.start, p.window);
    if (pl.cadenceBefore.SlotIndex == 0) expansionsThisLap = 0;
    if (slot == SlotMusic && pl.source != SelectionSource::MusicTemplate) {
      EXPECT_EQ(pl.source, SelectionSource::CommercialCycle);
      ASSERT_TRUE(pl.reason);
      EXPECT_TRUE(IsQuota(*pl.reason));
      EXPECT_EQ(++expansionsThisLap, 1);
    }
    if (slot == SlotCommercial) {
      EXPECT_TRUE(pl.source == SelectionSource::CommercialCycle || pl.source == SelectionSource::MusicTemplate);
    }
    if (pl.outcome == PlaybackOutcome::Completed || IsMusic(m.Kind)) {
      int64_t n = static_cast<int64_t>(p.cadence.Slots.size());
      EXPECT_EQ(pl.cadenceAfter.SlotIndex, (pl.cadenceBefore.SlotIndex + 1) % n) << radio::FormatRFC3339(pl.start);
    } else {
      EXPECT_EQ(pl.cadenceAfter, pl.cadenceBefore);
    }
  }
  EXPECT_EQ(exactPlayed, (std::set<std::string>{"4000", "4001", "4002", "4003"}));
}

}  // namespace
}  // namespace core
