#include "serverlink/http_client.h"

#include <gtest/gtest.h>

#include "serverlink/link_rig_test.h"
#include "serverlink/relay_net.h"
#include <openssl/evp.h>

namespace radio {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;

class HttpClientTest : public testing::OnFakeServer {};

// Reads a body in pieces of `piece` bytes, as the catalog does, and hashes it.
Result<std::pair<int64_t, std::string>> drain(httpResponse& r, size_t piece = 7000) {
  std::vector<uint8_t> buf(piece);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_md5(), nullptr);
  int64_t n = 0;
  while (true) {
    auto rr = r.Read(buf);
    EVP_DigestUpdate(md.get(), buf.data(), rr.count);
    n += static_cast<int64_t>(rr.count);
    if (rr.error) return Fail(*rr.error);
    if (rr.eof) {
      unsigned char d[16];
      EVP_DigestFinal_ex(md.get(), d, nullptr);
      std::string hex;
      for (unsigned char b : d) hex += fmt::format("{:02x}", b);
      return std::pair{n, hex};
    }
  }
}

TEST_F(HttpClientTest, StreamsABodyFromEachKindOfHost) {
  auto added = fs.AddFile({{"path", "/m/1.mp3"}, {"size", 3 << 20}});
  ASSERT_TRUE(added);
  net->setActive(fs.URL("relay"));
  for (const char* host : {"files", "http", "relay"}) {
    auto r = net->client(60s).Get(Context::Background(), fs.FileURL(host, "/m/1.mp3"));
    ASSERT_TRUE(r.has_value()) << host << ": " << r.error().Text();
    EXPECT_EQ((*r)->Status, 200);
    auto body = drain(**r);
    ASSERT_TRUE(body.has_value()) << body.error().Text();
    EXPECT_EQ(body->first, 3 << 20);
    EXPECT_EQ(body->second, (*added)["md5"]);
  }
}

TEST_F(HttpClientTest, EveryReadSizeGetsTheBodyInOrder) {
  auto added = fs.AddFile({{"path", "/m/2.mp3"}, {"size", 300000}, {"seed", 5}});
  ASSERT_TRUE(added);
  // Smaller and larger than what the wire hands over at once, so bytes go
  // both straight to the reader and through what is kept between reads.
  for (size_t piece : {size_t{1}, size_t{100}, size_t{7000}, size_t{16385}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    auto r = net->client(60s).Get(Context::Background(), fs.FileURL("files", "/m/2.mp3"));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    auto body = drain(**r, piece);
    ASSERT_TRUE(body.has_value()) << body.error().Text();
    EXPECT_EQ(body->first, 300000);
    EXPECT_EQ(body->second, (*added)["md5"]);
  }
}

TEST_F(HttpClientTest, StatusesAreResponsesWithTheirText) {
  auto r = net->client(10s).Get(Context::Background(), fs.FileURL("files", "/missing"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)->Status, 404);
  EXPECT_EQ((*r)->StatusText, "404 Not Found");
  EXPECT_EQ((*r)->ReadAll().value_or(""), "404 page not found\n");
}

TEST_F(HttpClientTest, LimitEndsTheBodyLikeALimitedReader) {
  ASSERT_TRUE(fs.AddFile({{"path", "/big"}, {"size", 5 << 20}}));
  for (size_t piece : {size_t{7000}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    auto r = net->client(60s).Get(Context::Background(), fs.FileURL("files", "/big"));
    ASSERT_TRUE(r.has_value());
    (*r)->SetLimit((1 << 20) + 1);
    auto body = drain(**r, piece);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->first, (1 << 20) + 1);
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedHopByHopAndRoutedByTheirOwnURL) {
  ASSERT_TRUE(fs.AddFile({{"path", "/target"}, {"text", "relay body"}}));
  // files host -> relay (pinned, self-signed) -> plain file host path.
  ASSERT_TRUE(fs.AddFile({{"path", "/hop1"}, {"redirect", fs.FileURL("relay", "/target")}}));
  net->setActive(fs.URL("relay"));
  std::vector<std::string> seen;
  auto client = net->client(10s);
  client.SetRedirectCheck([&](const std::string& url, int) {
    seen.push_back(url);
    return Result<>{};
  });
  auto r = client.Get(Context::Background(), fs.FileURL("files", "/hop1"));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ((*r)->ReadAll().value_or(""), "relay body");
  EXPECT_EQ(seen, std::vector<std::string>{fs.FileURL("relay", "/target")});

  // The same hop without the relay active gets the ordinary checks, which
  // its self-signed certificate fails.
  net->setActive(fs.URL("wss"));
  r = net->client(10s).Get(Context::Background(), fs.FileURL("files", "/hop1"));
  ASSERT_FALSE(r.has_value());
}

TEST_F(HttpClientTest, AtMostTenRequestsPerExchange) {
  // A chain of n redirects ending at a file.
  auto chain = [&](std::string prefix, int n) {
    (void)fs.AddFile({{"path", prefix + std::to_string(n)}, {"text", "end"}});
    for (int i = 0; i < n; ++i)
      (void)fs.AddFile({{"path", prefix + std::to_string(i)}, {"status", 302},
                        {"redirect", prefix + std::to_string(i + 1)}});  // relative target
    return fs.FileURL("http", prefix + "0");
  };
  auto ok = net->client(10s).Get(Context::Background(), chain("/a", 9));
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ((*ok)->ReadAll().value_or(""), "end");

  auto tooMany = net->client(10s).Get(Context::Background(), chain("/b", 10));
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_NE(tooMany.error().Text().find("stopped after 10 redirects"), std::string::npos);
}

TEST_F(HttpClientTest, RefusesOtherSchemesAndCheckedRedirects) {
  ASSERT_TRUE(fs.AddFile({{"path", "/ftp"}, {"redirect", "ftp://127.0.0.1/x"}}));
  auto r = net->client(10s).Get(Context::Background(), fs.FileURL("http", "/ftp"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("unsupported protocol scheme \"ftp\""), std::string::npos);
  EXPECT_FALSE(net->client(10s).Get(Context::Background(), "file:///etc/passwd").has_value());

  ASSERT_TRUE(fs.AddFile({{"path", "/elsewhere"}, {"redirect", fs.FileURL("files", "/x")}}));
  auto client = net->client(10s);
  client.SetRedirectCheck([](const std::string&, int) { return Result<>(Fail("host not allowed")); });
  r = client.Get(Context::Background(), fs.FileURL("http", "/elsewhere"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "host not allowed");
}

TEST_F(HttpClientTest, PinnedRequestsNeedAPinnedKey) {
  ASSERT_TRUE(fs.AddFile({{"path", "/x"}, {"text", "x"}}));
  auto other = testing::testNet(fs, {fs.Pin("unpinned")});
  other->setActive(fs.URL("relay"));
  auto r = other->client(10s).Get(Context::Background(), fs.FileURL("relay", "/x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("relay pin mismatch"), std::string::npos) << r.error().Text();
}

TEST_F(HttpClientTest, OverallLimitCoversTheBody) {
  // 64 KiB in 1 KiB pieces every 50 ms: about 3 s, far beyond the limit.
  ASSERT_TRUE(fs.AddFile({{"path", "/slow"}, {"size", 65536}, {"trickle", {{"chunk", 1024}, {"delay", 0.05}}}}));
  auto t0 = std::chrono::steady_clock::now();
  auto r = net->client(500ms).Get(Context::Background(), fs.FileURL("files", "/slow"));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  auto body = drain(**r);
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().Code(), radio::ErrorCode::Deadline);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2500ms);

  // And the context's cancellation ends a transfer too.
  auto [ctx, cancel] = WithCancel(Context::Background());
  r = net->client(0s).Get(ctx, fs.FileURL("files", "/slow"));
  ASSERT_TRUE(r.has_value());
  cancel();
  EXPECT_FALSE(drain(**r).has_value());
}

}  // namespace
}  // namespace radio
