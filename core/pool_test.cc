#include "core/pool.h"

#include <gtest/gtest.h>

#include <map>

#include "core/random.h"

namespace core {
namespace {

using Ids = std::vector<std::string>;

Ids V(const List<std::string>& l) { return l.Vec(); }

TEST(Pools, NormalizeTags) {
  EXPECT_EQ(normalizeTags({" Pop", "pop", "ROCK\t"}), (Ids{"pop", "rock"}));
  EXPECT_EQ(normalizeTags({" ", "\t", ""}), Ids{});
  EXPECT_EQ(normalizeTags({}), Ids{});
  // Only ASCII letters are lowered and only blanks and tabs trimmed.
  EXPECT_EQ(normalizeTags({"Ábc", "\nx "}), (Ids{"\nx", "Ábc"}));
}

TEST(Pools, TemplateKeys) {
  RotationPoolKey spot = TemplatePoolKey("Spot", {" B", "a", "b"});
  EXPECT_EQ(spot.Family, FamilyCommercial);
  EXPECT_EQ(V(spot.SelectorTags), (Ids{"a", "b"}));
  RotationPoolKey ads = TemplatePoolKey("AudioAds", {});
  EXPECT_EQ(ads.Family, FamilyAudioAds);
  EXPECT_EQ(V(ads.SelectorTags), Ids{"default"});
  EXPECT_EQ(TemplatePoolKey("Musica", {"Default"}), TemplatePoolKey("music", {}));
  EXPECT_EQ(TemplatePoolKey("Musica", {}).Family, FamilyMusic);
  EXPECT_EQ(TemplatePoolKey("", {}).Family, FamilyCommercial);
}

TEST(Pools, GeneratorIsSplitMix64) {
  // Reference outputs for seed 0; a stored seed must keep drawing the same.
  SplitMix64 g(0);
  EXPECT_EQ(g.Next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(g.Next(), 0x6E789E6AA1B965F4ull);
  // The bounded draw is spread evenly.
  std::map<uint64_t, int> hits;
  for (uint64_t seed = 0; seed < 3000; ++seed) hits[SplitMix64(seed).Below(3)]++;
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_GT(hits[i], 850) << i;
    EXPECT_LT(hits[i], 1150) << i;
  }
}

// Adopts every pick, as a run of started items would.
Ids DrawMany(BurnRotationSnapshot& snap, const RotationPoolKey& key, const Ids& cands, int n) {
  Ids picks;
  for (int i = 0; i < n; ++i) {
    BurnPick p = BurnDecide(snap, key, cands, {});
    EXPECT_TRUE(p.OK);
    picks.push_back(p.ID);
    snap = p.Snapshot;
  }
  return picks;
}

TEST(Pools, PassesNeverRepeatWithinAndNeverOpenWithTheLast) {
  RotationPoolKey key = TemplatePoolKey("spot", {});
  for (int64_t seed : {0, 1, 42, -7}) {
    BurnRotationSnapshot snap;
    snap.RandomSeed = seed;
    Ids first = DrawMany(snap, key, {"a", "b", "c"}, 3);
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 3u) << seed;
    Ids fourth = DrawMany(snap, key, {"a", "b", "c"}, 1);
    EXPECT_NE(fourth[0], first[2]) << seed;
    ASSERT_EQ(snap.Records.size(), 1u);
    EXPECT_EQ(V(snap.Records[0].BurnedIDs), fourth);
    EXPECT_EQ(snap.RandomCounter, 4);
    EXPECT_EQ(snap.RandomSeed, seed);
    EXPECT_TRUE(snap.Records[0].RecentIDs.empty());  // commercial pools keep no recent list
  }
}

TEST(Pools, SingleCandidateAndBurnedLeftovers) {
  RotationPoolKey key = TemplatePoolKey("spot", {});
  BurnRotationSnapshot snap;
  EXPECT_EQ(DrawMany(snap, key, {"a"}, 3), (Ids{"a", "a", "a"}));
  EXPECT_EQ(V(snap.Records[0].BurnedIDs), Ids{"a"});

  BurnRotationSnapshot two;
  two.Records.push_back(PoolRotationRecord{key, {"b"}, "b", {}});
  EXPECT_EQ(DrawMany(two, key, {"a", "b"}, 2), (Ids{"a", "b"}));
  EXPECT_EQ(V(two.Records[0].BurnedIDs), Ids{"b"});

  BurnRotationSnapshot stale;
  stale.Records.push_back(PoolRotationRecord{key, {"c", "a"}, "a", {}});
  BurnPick p = BurnDecide(stale, key, {"a", "b", "a"}, {});
  EXPECT_EQ(p.ID, "b");
  EXPECT_EQ(V(p.Snapshot.Records[0].BurnedIDs), (Ids{"c", "a", "b"}));
}

TEST(Pools, MusicAvoidsRecentTracks) {
  RotationPoolKey key = TemplatePoolKey("music", {"pop"});
  for (int64_t seed = 0; seed < 20; ++seed) {
    BurnRotationSnapshot snap;
    snap.RandomSeed = seed;
    snap.Records.push_back(PoolRotationRecord{key, {}, "x", {"x", "a", "b"}});
    BurnPick p = BurnDecide(snap, key, {"a", "b", "c", "d"}, {});
    EXPECT_TRUE(p.ID == "c" || p.ID == "d") << p.ID;
    EXPECT_EQ(V(p.Snapshot.Records[0].RecentIDs), (Ids{"x", "a", "b", p.ID}));

    // When burning and recency leave nothing, recency gives way.
    BurnRotationSnapshot tight;
    tight.RandomSeed = seed;
    tight.Records.push_back(PoolRotationRecord{key, {"a", "b"}, "b", {"a", "b", "c", "d"}});
    BurnPick q = BurnDecide(tight, key, {"a", "b", "c", "d"}, {});
    EXPECT_TRUE(q.ID == "c" || q.ID == "d") << q.ID;
  }
}

TEST(Pools, PreferredSetAndDeterminism) {
  RotationPoolKey key = TemplatePoolKey("spot", {});
  BurnRotationSnapshot snap;
  snap.RandomSeed = 99;
  Ids cands = {"a", "b", "c", "d"};
  EXPECT_EQ(BurnDecide(snap, key, cands, {"c"}).ID, "c");
  EXPECT_EQ(BurnDecide(snap, key, cands, {"z"}).ID, BurnDecide(snap, key, cands, {}).ID);
  BurnPick x = BurnDecide(snap, key, cands, {"a", "d"});
  BurnPick y = BurnDecide(snap, key, cands, {"a", "d"});
  EXPECT_TRUE(x.ID == "a" || x.ID == "d");
  EXPECT_EQ(x.ID, y.ID);
  EXPECT_EQ(x.Snapshot, y.Snapshot);

  BurnPick none = BurnDecide(snap, key, {}, {});
  EXPECT_FALSE(none.OK);
  EXPECT_EQ(none.Snapshot, snap);
  EXPECT_EQ(none.Snapshot.RandomCounter, 0);
}

TEST(Pools, RecordsKeepTheirPlaceAndCountersWrap) {
  RotationPoolKey music = TemplatePoolKey("music", {}), spot = TemplatePoolKey("spot", {});
  BurnRotationSnapshot snap;
  snap.RandomSeed = INT64_MAX;
  snap.RandomCounter = INT64_MAX;
  snap = BurnDecide(snap, music, {"m1"}, {}).Snapshot;
  snap = BurnDecide(snap, spot, {"s1"}, {}).Snapshot;
  snap = BurnDecide(snap, music, {"m2"}, {}).Snapshot;
  ASSERT_EQ(snap.Records.size(), 2u);
  EXPECT_EQ(snap.Records[0].PoolKey, music);
  EXPECT_EQ(snap.Records[0].LastStartedID, "m2");
  EXPECT_EQ(snap.Records[1].PoolKey, spot);
  EXPECT_EQ(snap.RandomCounter, INT64_MIN + 2);
}

TEST(Pools, RememberRecent) {
  EXPECT_EQ(V(rememberRecent({"a", "x"}, "x")), (Ids{"a", "x"}));
  EXPECT_EQ(V(rememberRecent({"a", "x", "b"}, "x")), (Ids{"a", "b", "x"}));
  List<std::string> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back(std::to_string(i));
  List<std::string> next = rememberRecent(fifty, "new");
  ASSERT_EQ(next.size(), 50u);
  EXPECT_EQ(next.front(), "1");
  EXPECT_EQ(next.back(), "new");
}

}  // namespace
}  // namespace core
