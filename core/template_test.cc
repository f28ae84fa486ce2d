#include "core/template.h"

#include <gtest/gtest.h>

#include "core/testutil_test.h"

namespace core {
namespace {

using testutil::At;
using testutil::Ctx;
using testutil::Media;

TemplateSchedule Tmpl(std::string id, std::string kind, std::vector<std::string> tags = {}, int64_t pct = 0,
                      int64_t order = 0) {
  TemplateSchedule t;
  t.ID = std::move(id);
  t.Kind = std::move(kind);
  t.Tags = std::move(tags);
  t.Percentual = pct;
  t.Order = order;
  return t;
}

PlaylistSchedule Playlist(std::string id, std::vector<TemplateSchedule> templates, bool active = true) {
  return PlaylistSchedule{std::move(id), active, {}, std::move(templates)};
}

MediaSchedule Tagged(std::string id, std::string kind, std::vector<std::string> tags) {
  MediaSchedule m = Media(std::move(id), std::move(kind));
  m.Tags = std::move(tags);
  return m;
}

std::vector<std::string> Ids(const std::vector<MediaSchedule>& media) {
  std::vector<std::string> out;
  for (const auto& m : media) out.push_back(m.ID);
  return out;
}

const Time kNoon = At(testutil::Minus3(), 2024, 5, 1, 12, 0);
const Time kNight = At(testutil::Minus3(), 2024, 5, 1, 23, 0);

TEST(Templates, ActiveListOrder) {
  TemplateSchedule late = Tmpl("late", "music", {}, 0, 1);
  late.Constraints.AllowTimeStart = "20:00";
  std::vector<PlaylistSchedule> pls = {
      Playlist("off", {Tmpl("x", "music")}, false),
      Playlist("p", {Tmpl("b", "music", {}, 0, 2), Tmpl("a", "spot", {}, 0, 1), Tmpl("c", "music", {}, 0, 1), late}),
      Playlist("q", {Tmpl("d", "music")}),
  };
  pls.push_back(Playlist("future", {Tmpl("e", "music")}));
  pls.back().Constraints.AllowDateStart = "2030-01-01";
  std::vector<std::string> order;
  for (const auto& e : activeTemplates(pls, Ctx(kNoon))) order.push_back(e.ident.PlaylistID + "/" + e.ident.TemplateID);
  EXPECT_EQ(order, (std::vector<std::string>{"p/a", "p/c", "p/b", "q/d"}));
  EXPECT_FALSE(SelectMusicTemplate({pls[0]}, {Media("1", "music")}, std::nullopt, Ctx(kNoon), {}, {}));
  EXPECT_TRUE(SelectCommercialMatches({pls[0], pls[3]}, {Media("1", "spot")}, std::nullopt, Ctx(kNoon)).empty());
}

TEST(Templates, MediaAdmitted) {
  auto ctx = Ctx(kNoon);
  std::vector<MediaSchedule> media = {
      Tagged("m1", "Musica", {"Rock "}), Tagged("m2", "music", {"pop"}), Tagged("s1", "spot", {"x"}),
      Tagged("c1", "comercial", {}),     Tagged("a1", "audioads", {}),   Media("e1", "spot", "12:00", "12:00"),
  };
  EXPECT_EQ(Ids(matchingMusic(media, Tmpl("t", "music", {" ROCK"}), ctx)), std::vector<std::string>{"m1"});
  EXPECT_EQ(Ids(matchingMusic(media, Tmpl("t", "music"), ctx)), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_TRUE(matchingMusic(media, Tmpl("t", "music", {" ", "\t"}), ctx).empty());
  EXPECT_EQ(Ids(matchingCommercial(media, Tmpl("t", "Comercial"), ctx)), (std::vector<std::string>{"s1", "c1"}));
  EXPECT_EQ(Ids(matchingCommercial(media, Tmpl("t", "spot", {"X"}), ctx)), std::vector<std::string>{"s1"});
  EXPECT_EQ(Ids(matchingCommercial(media, Tmpl("t", "AudioAds"), ctx)), std::vector<std::string>{"a1"});
  EXPECT_TRUE(matchingCommercial(media, Tmpl("t", "vinheta"), ctx).empty());
  // Outside the commercial window nothing commercial is admitted.
  EXPECT_TRUE(matchingCommercial(media, Tmpl("t", "spot"), Ctx(kNight)).empty());
}

TEST(Templates, BankKeysScopesAndShares) {
  EXPECT_EQ(BankKey({"Pop", "pop ", " ", "Ávila"}), "pop,pop,ávila");
  EXPECT_EQ(BankKey({}), "");

  TemplateSchedule day = Tmpl("d", "music");
  day.Constraints.AllowTimeStart = "07:00:00";
  day.Constraints.AllowTimeEnd = "22:00:59";
  windowScope s = windowScopeOf(day);
  EXPECT_EQ(s.minutes, 901);
  EXPECT_EQ(s.weekdays, 7);
  EXPECT_EQ(s.days, INT64_MAX);
  TemplateSchedule wrap = Tmpl("w", "music");
  wrap.Constraints = {"2024-05-01", "2024-05-03T00:00", "23:00", "", {1, 1, 2}};
  s = windowScopeOf(wrap);
  EXPECT_EQ(s.minutes, 60);
  EXPECT_EQ(s.weekdays, 2);
  EXPECT_EQ(s.days, 3);

  auto shares = [](std::vector<int64_t> pcts) {
    std::vector<TemplateSchedule> ts;
    for (size_t i = 0; i < pcts.size(); ++i) ts.push_back(Tmpl("t", "music", {std::string(1, char('a' + i))}, pcts[i]));
    std::vector<double> out;
    for (const auto& b : ComputeBankShares(ts)) out.push_back(b.Share);
    return out;
  };
  EXPECT_EQ(shares({50, 0, -1}), (std::vector<double>{0.5, 0.25, 0.25}));
  EXPECT_EQ(shares({0, 0}), (std::vector<double>{0.5, 0.5}));
  auto two = shares({80, 40});
  EXPECT_DOUBLE_EQ(two[0], 2.0 / 3);
  EXPECT_DOUBLE_EQ(two[1], 1.0 / 3);
  auto three = shares({80, 40, 0});
  EXPECT_DOUBLE_EQ(three[0], 2.0 / 3);
  EXPECT_DOUBLE_EQ(three[2], 0);
  EXPECT_TRUE(ComputeBankShares({}).empty());

  // One template per bank: the most narrowly constrained one gives the share.
  TemplateSchedule wide = Tmpl("wide", "music", {"rock"}, 10);
  TemplateSchedule narrow = Tmpl("narrow", "music", {"Rock"}, 30);
  narrow.Constraints.AllowTimeStart = "08:00";
  narrow.Constraints.AllowTimeEnd = "09:00";
  TemplateSchedule fewerDays = Tmpl("fewer", "music", {"rock"}, 20);
  fewerDays.Constraints = narrow.Constraints;
  fewerDays.Constraints.DaysOfWeek = {1};
  EXPECT_EQ(effectiveLines({wide, narrow})[0].ID, "narrow");
  EXPECT_EQ(effectiveLines({narrow, wide})[0].ID, "narrow");
  EXPECT_EQ(effectiveLines({narrow, fewerDays})[0].ID, "fewer");
  EXPECT_EQ(effectiveLines({wide, Tmpl("same", "music", {"rock"}, 50)})[0].ID, "wide");
  auto mixed = ComputeBankShares({wide, Tmpl("pop", "music", {"pop"}, 10), narrow});
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].Key, "rock");
  EXPECT_DOUBLE_EQ(mixed[0].Share, 0.75);
}

std::string Sequence(const std::vector<BankShare>& shares, int n, BankPacer pacer = {}) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    auto [key, found] = pacer.Choose(shares);
    EXPECT_TRUE(found);
    out += key;
    pacer = pacer.Commit(shares, key);
    for (const auto& [k, credit] : pacer.Credits()) {
      EXPECT_GE(credit, -3.0) << k;
      EXPECT_LE(credit, 3.0) << k;
    }
  }
  return out;
}

TEST(Templates, BankPacerSequences) {
  EXPECT_EQ(Sequence({{"A", 0.5}, {"B", 0.5}}, 6), "ABABAB");
  EXPECT_EQ(Sequence({{"A", 0.75}, {"B", 0.25}}, 8), "ABAAABAA");
  EXPECT_EQ(Sequence({{"A", 0.5}, {"B", 0.25}, {"C", 0.25}}, 11), "ABCABACABAC");
  // After a restart the raw shares alone decide.
  EXPECT_EQ(Sequence({{"B", 0.3}, {"A", 0.7}}, 1), "A");
  EXPECT_FALSE(BankPacer{}.Choose({}).second);

  // Credits stay within [-3, 3], also for a bank missing from later shares.
  BankPacer p;
  for (int i = 0; i < 10; ++i) p = p.Commit({{"A", 0.1}, {"B", 0.9}}, "A");
  EXPECT_EQ(p.Credit("A"), -3.0);
  EXPECT_EQ(p.Credit("B"), 3.0);
  BankPacer q = p.Commit({{"C", 1.0}}, "C");
  EXPECT_EQ(q.Credit("B"), 3.0);
  EXPECT_EQ(q.Last(), "C");
  EXPECT_EQ(p.Credit("C"), 0.0);  // the older value keeps its own table
  EXPECT_EQ(p.Commit({{"C", 1.0}}, "Z"), p);
}

TEST(Templates, MusicByBankShare) {
  std::vector<PlaylistSchedule> pls = {Playlist("p", {
                                                         Tmpl("r1", "music", {"rock"}, 50),
                                                         Tmpl("j1", "music", {"jazz"}, 0),
                                                         Tmpl("r2", "music", {"Rock"}, 50),
                                                         Tmpl("s", "spot"),
                                                         Tmpl("p1", "music", {"pop"}, 0),
                                                     })};
  std::vector<MediaSchedule> media = {Tagged("1", "music", {"rock"}), Tagged("2", "music", {"jazz"}),
                                      Tagged("3", "music", {"pop"})};
  BankPacer pacer;
  std::optional<TemplateIdentity> next;
  std::string seq;
  for (int i = 0; i < 8; ++i) {
    auto m = SelectMusicTemplate(pls, media, next, Ctx(kNoon), {"rock"}, pacer);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->BankShares.size(), 3u);
    seq += m->Identity.TemplateID + " ";
    next = m->NextTemplateIdentity;
    pacer = pacer.Commit(m->BankShares, BankKey(m->Template.Tags));
  }
  // Rock takes half, jazz and pop a quarter each; within a bank the template
  // is the first of that bank after the rotation position, and the last
  // tags do not matter for the bank choice.
  EXPECT_EQ(seq, "r1 j1 p1 r1 j1 r2 p1 r1 ");

  // With only one bank playable the choice goes by rotation.
  auto one = SelectMusicTemplate(pls, {Tagged("1", "music", {"rock"})}, TemplateIdentity{"p", "r2"}, Ctx(kNoon), {},
                                 pacer);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Identity.TemplateID, "r2");
  EXPECT_TRUE(one->BankShares.empty());
  EXPECT_EQ(one->NextTemplateIdentity, (TemplateIdentity{"p", "s"}));
  EXPECT_EQ(one->TemplateIndex, 2);
}

TEST(Templates, RotationWithinOneBank) {
  // "Rock" and " rock" are one bank: the choice goes by rotation.
  std::vector<PlaylistSchedule> pls = {Playlist("p", {Tmpl("a", "music", {"Rock"}), Tmpl("b", "music", {" rock"}),
                                                      Tmpl("c", "music", {"ROCK"})})};
  std::vector<MediaSchedule> media = {Tagged("1", "music", {"rock"})};
  auto m = SelectMusicTemplate(pls, media, TemplateIdentity{"p", "b"}, Ctx(kNoon), {"rock"}, {});
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->BankShares.empty());
  EXPECT_EQ(m->Identity.TemplateID, "b");  // all overlap the last tags: first met
  EXPECT_EQ(m->NextTemplateIdentity.TemplateID, "c");
  auto gone = SelectMusicTemplate(pls, media, TemplateIdentity{"gone", "x"}, Ctx(kNoon), {}, {});
  EXPECT_EQ(gone->Identity.TemplateID, "a");
  auto wrap = SelectMusicTemplate(pls, media, TemplateIdentity{"p", "c"}, Ctx(kNoon), {}, {});
  EXPECT_EQ(wrap->NextTemplateIdentity.TemplateID, "a");

  // The bank key lowers every letter, the tag comparison only ASCII ones, so
  // "Ávila" and "ávila" share a bank but count as different tags.
  std::vector<PlaylistSchedule> accents = {
      Playlist("p", {Tmpl("upper", "music", {"Ávila"}), Tmpl("lower", "music", {"ávila"}), Tmpl("shout", "music", {"ÁVILA"})})};
  std::vector<MediaSchedule> both = {Tagged("1", "music", {"Ávila", "ávila"})};
  auto pick = [&](Time now, std::vector<std::string> last) {
    auto r = SelectMusicTemplate(accents, both, TemplateIdentity{"p", "lower"}, Ctx(now), last, {});
    return r ? r->Identity.TemplateID : std::string("-");
  };
  EXPECT_EQ(pick(kNoon, {"ávila"}), "shout");  // normalised to "Ávila": differs from the last tags
  EXPECT_EQ(pick(kNight, {"ávila"}), "lower");  // outside the commercial window: no avoidance
  EXPECT_EQ(pick(kNoon, {}), "lower");

  // Untagged templates never count as different from the last tags.
  std::vector<PlaylistSchedule> untagged = {Playlist("p", {Tmpl("u1", "music"), Tmpl("u2", "music")})};
  auto u = SelectMusicTemplate(untagged, media, TemplateIdentity{"p", "u2"}, Ctx(kNoon), {"x"}, {});
  EXPECT_EQ(u->Identity.TemplateID, "u2");
}

TEST(Templates, CommercialMatchesInRotationOrder) {
  std::vector<PlaylistSchedule> pls = {
      Playlist("p", {Tmpl("ads", "audioads"), Tmpl("m", "music"), Tmpl("spots", "spot"), Tmpl("none", "spot", {"zz"})})};
  std::vector<MediaSchedule> media = {Media("s", "spot"), Media("a", "audioads"), Media("m", "music")};
  auto matches = SelectCommercialMatches(pls, media, TemplateIdentity{"p", "m"}, Ctx(kNoon));
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].Identity.TemplateID, "spots");
  EXPECT_EQ(matches[0].NextTemplateIdentity.TemplateID, "none");
  EXPECT_EQ(Ids(matches[0].CandidateMedia), std::vector<std::string>{"s"});
  EXPECT_EQ(matches[1].Identity.TemplateID, "ads");
  EXPECT_EQ(matches[1].NextTemplateIdentity.TemplateID, "m");
  EXPECT_TRUE(matches[1].BankShares.empty());
}

}  // namespace
}  // namespace core
