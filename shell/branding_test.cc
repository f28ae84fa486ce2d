#include "shell/branding.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "serverlink/relay_net.h"
#include "storage/digest.h"
#include "storage/radio_db_test_util.h"
#include "testing/fake_server.h"
#include "testing/flip_byte.h"
#include "testing/test_key.h"

namespace radio {
namespace {

using ::testing::StartsWith;

TEST(NormalizeAccent, Forms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"#ABC", "#aabbcc"},  {" #1ED760 ", "#1ed760"}, {"#abcd", ""}, {"#abcde", ""}, {"1ed760", ""},
      {"#abg", ""},         {"", ""},                 {"#", ""},     {"#0a0B0c", "#0a0b0c"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeAccent(c.in), c.want) << c.in;
}

TEST(ImageDataURL, TypeComesFromTheBytes) {
  struct Case {
    std::string bytes, type;
  } cases[] = {
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", "image/png"},  // too short to be a JPEG
      {"GIF89a", "image/gif"},
      {"GIF87a...", "image/gif"},
      {"GIF89", "image/png"},
      {std::string("RIFF\x10\0\0\0WEBP", 12), "image/webp"},
      {std::string("RIFF\x10\0\0\0WEB", 11), "image/png"},
      {"\x89PNG", "image/png"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(imageDataURL(c.bytes), StartsWith("data:" + c.type + ";base64,")) << c.bytes;
  }
  EXPECT_EQ(imageDataURL("GIF89a"), "data:image/gif;base64,R0lGODlh");
  EXPECT_EQ(imageDataURL("ab"), "data:image/png;base64,YWI=");
}

TEST(DisplayNetworkName, BlankNamesAreNotShown) {
  EXPECT_EQ(displayNetworkName(""), "Player não encontrado");
  EXPECT_EQ(displayNetworkName(" \t"), "Player não encontrado");
  EXPECT_EQ(displayNetworkName(" Rede Sul "), " Rede Sul ");
}

struct Rig {
  testing::FakeServer fake;
  bool started = fake.Start().has_value();
  testing::TempDir dir;
  std::shared_ptr<RadioDB> db = open();
  std::shared_ptr<relayNet> net =
      std::make_shared<relayNet>(relayNetOptions{.publicDomain = "localhost", .caFile = fake.CAFile()});

  std::shared_ptr<RadioDB> open() {
    auto d = dbtest::MustOpen(dir / "state");
    if (d) d->SetDeviceUID("DEV-1");
    return d;
  }
  std::shared_ptr<Branding> brand() {
    return NewBranding(db, dir / "state/branding", testing::TestKey(), {.client = net->client(std::chrono::seconds(30))});
  }
  // A logo on the file host; answers its URL.
  std::string logo(const std::string& path, int64_t size, int seed = 1) {
    EXPECT_TRUE(fake.AddFile({{"path", path}, {"size", size}, {"seed", seed}}));
    return fake.FileURL("files", path);
  }
  size_t fetches(const std::string& path) {
    size_t n = 0;
    for (const auto& r : fake.Kind("http")) n += r.value("path", "") == path;
    return n;
  }
  static std::string payload(const nlohmann::json& j) { return j.dump(); }
};

TEST(Branding, NewLogoIsKeptAndComesBackAtTheNextStart) {
  Rig r;
  ASSERT_TRUE(r.started);
  std::string url = r.logo("/logo.png", 5000);
  auto b = r.brand();
  b->Apply(Context::Background(),
           Rig::payload({{"networkName", "Rede Sul"}, {"logoUrl", url}, {"accent", "#ABC"}, {"logoOnWhite", true}}));
  auto [name, data] = b->State();
  EXPECT_EQ(name, "Rede Sul");
  EXPECT_THAT(data, StartsWith("data:image/png;base64,"));
  EXPECT_EQ(b->Look(), std::make_pair(std::string("#aabbcc"), true));
  auto row = r.db->Server().LoadBranding();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->SourceURL, url);
  EXPECT_EQ(row->MD5.size(), 32u);
  EXPECT_EQ(row->SHA256.size(), 64u);
  EXPECT_EQ(row->Path, b->path());
  EXPECT_EQ(row->Integrity, "valid");

  // The next start: name and logo from disk, look from the re-applied push,
  // which downloads nothing and rewrites the row without checksums.
  b.reset();
  auto again = r.brand();
  EXPECT_EQ(again->State(), std::make_pair(name, data));
  EXPECT_EQ(again->Look(), std::make_pair(std::string(), false));
  again->Apply(Context::Background(),
               Rig::payload({{"networkName", "Rede Sul"}, {"logoUrl", url}, {"accent", "#ABC"}}));
  EXPECT_EQ(r.fetches("/logo.png"), 1u);
  EXPECT_EQ(again->Look(), std::make_pair(std::string("#aabbcc"), false));
  row = r.db->Server().LoadBranding();
  EXPECT_EQ(row->MD5, "");
  EXPECT_EQ(row->SHA256, "");
  EXPECT_EQ(row->Integrity, "valid");
}

TEST(Branding, NamesAloneAndRefusedURLsKeepTheLogo) {
  Rig r;
  ASSERT_TRUE(r.started);
  std::string url = r.logo("/a.png", 100);
  auto b = r.brand();
  b->Apply(Context::Background(), Rig::payload({{"networkName", "Rede"}, {"logoUrl", url}}));
  std::string logo = b->State().second;
  auto row = r.db->Server().LoadBranding();

  b->Apply(Context::Background(), Rig::payload({{"networkName", "Outra"}}));
  EXPECT_EQ(b->State(), std::make_pair(std::string("Outra"), logo));
  EXPECT_EQ(r.db->Server().LoadBranding(), row);

  r.logo("/b.png", 100, 2);
  std::string other = r.fake.FileURL("files", "/b.png");
  for (std::string refused : {"http://" + other.substr(8), "HTTPS://" + other.substr(8), std::string("https://")}) {
    b->Apply(Context::Background(), Rig::payload({{"networkName", ""}, {"logoUrl", refused}}));
    EXPECT_EQ(b->State(), std::make_pair(std::string("Outra"), logo)) << refused;
  }
  EXPECT_EQ(r.fetches("/b.png"), 0u);

  // A blank name replaces the shown one; the page then says no network.
  b->Apply(Context::Background(), Rig::payload({{"networkName", "  "}, {"logoUrl", url}}));
  EXPECT_EQ(displayNetworkName(b->State().first), "Player não encontrado");

  // A payload that is not a branding object changes nothing.
  b->Apply(Context::Background(), "[1]");
  b->Apply(Context::Background(), Rig::payload({{"networkName", 5}}));
  EXPECT_EQ(b->State().second, logo);
}

TEST(Branding, BothNamesBlankClearsEverything) {
  Rig r;
  ASSERT_TRUE(r.started);
  auto b = r.brand();
  b->Apply(Context::Background(),
           Rig::payload({{"networkName", "Rede"}, {"logoUrl", r.logo("/a.png", 100)}, {"accent", "#123456"}}));
  ASSERT_TRUE(std::filesystem::exists(b->path()));
  b->Apply(Context::Background(), Rig::payload({{"networkName", nullptr}, {"logoUrl", " "}}));
  EXPECT_EQ(b->State(), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(b->Look(), std::make_pair(std::string(), false));
  EXPECT_FALSE(std::filesystem::exists(b->path()));
  auto row = r.db->Server().LoadBranding();
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, BrandingRow{});
}

TEST(Branding, OversizedLogoKeepsItsFirstFourMiB) {
  Rig r;
  ASSERT_TRUE(r.started);
  auto b = r.brand();
  b->Apply(Context::Background(), Rig::payload({{"networkName", "Rede"}, {"logoUrl", r.logo("/big.png", 5 << 20)}}));
  auto stored = readQVRBytes(b->path(), testing::TestKey());
  ASSERT_TRUE(stored) << stored.error().Text();
  EXPECT_EQ(stored->size(), 4194304u);
  EXPECT_EQ(b->State().second, imageDataURL(*stored));
}

TEST(Branding, DamagedLogoIsDroppedAtStartAndFetchedAgain) {
  Rig r;
  ASSERT_TRUE(r.started);
  std::string url = r.logo("/a.png", 3000);
  std::string push = Rig::payload({{"networkName", "Rede"}, {"logoUrl", url}});
  auto b = r.brand();
  b->Apply(Context::Background(), push);
  std::string path = b->path();
  b.reset();
  ASSERT_TRUE(testing::FlipByte(path, 200));
  auto again = r.brand();
  EXPECT_EQ(again->State(), std::make_pair(std::string(), std::string()));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(r.db->Server().LoadBranding(), BrandingRow{.Integrity = "corrupt"});
  again->Apply(Context::Background(), push);
  EXPECT_EQ(r.fetches("/a.png"), 2u);
  EXPECT_FALSE(again->State().second.empty());
}

TEST(Branding, LogoGoesOutOnlyAfterItChanges) {
  Rig r;
  ASSERT_TRUE(r.started);
  auto b = r.brand();
  uint64_t seen = 0;
  EXPECT_EQ(b->LogoIfChanged(seen), std::optional<std::string>(""));
  EXPECT_EQ(b->LogoIfChanged(seen), std::nullopt);
  b->Apply(Context::Background(), Rig::payload({{"networkName", "Rede"}, {"logoUrl", r.logo("/a.png", 10)}}));
  auto logo = b->LogoIfChanged(seen);
  ASSERT_TRUE(logo);
  EXPECT_THAT(*logo, StartsWith("data:"));
  b->Apply(Context::Background(), Rig::payload({{"networkName", "Rede 2"}}));
  EXPECT_EQ(b->LogoIfChanged(seen), std::nullopt);
  b->clear();
  EXPECT_EQ(b->LogoIfChanged(seen), std::optional<std::string>(""));
}

}  // namespace
}  // namespace radio
