#include "shell/net_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_server.h"

namespace radio {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(NetTestParts, ParseHTTPStatus) {
  struct Case {
    std::string line;
    std::optional<int> want;
  } cases[] = {
      {"HTTP/1.1 204 No Content\r\n", 204}, {"  HTTP/2 200", 200},  {"HTTP/1.1 99 Low", std::nullopt},
      {"HTTP/1.1 600 High", std::nullopt},  {"HTTP/ 200", 200}, {"HTTP 200", std::nullopt}, {"http/1.1 200", std::nullopt},
      {"HTTP/1.1", std::nullopt},           {"HTTP/1.1 2x0", std::nullopt}, {"<html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHTTPStatus(c.line), c.want) << c.line;
}

TEST(NetTestParts, HijackedAddresses) {
  struct Case {
    std::vector<std::string> addrs;
    bool want;
  } cases[] = {
      {{"8.8.8.8"}, false},          {{"10.0.0.1"}, true},       {{"172.16.0.1"}, true},   {{"172.32.0.1"}, false},
      {{"192.168.1.1"}, true},       {{"127.0.0.1"}, true},      {{"0.0.0.0"}, true},      {{"169.254.1.1"}, true},
      {{"2001:4860::8888"}, false},  {{"fd00::1"}, true},        {{"fe80::1"}, true},      {{"::1"}, true},
      {{"::ffff:10.1.2.3"}, true},   {{"8.8.4.4", "::"}, true},  {{"not an ip"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(dnsHijacked(c.addrs), c.want) << c.addrs[0];
}

TEST(NetTestParts, ParentDomain) {
  struct Case {
    std::string host, want;
  } cases[] = {
      {"ws.brisvane-radio.net", "brisvane-radio.net"},
      {"CDN.Example.COM.BR", "example.com.br"},
      {"a.b.loja.net.br", "loja.net.br"},
      {"x.example.co.uk", "example.co.uk"},
      {"x.example.foo.br", "foo.br"},
      {"a.b.example.com", "example.com"},
      {"localhost", "localhost"},
      {"com.br", "com.br"},
  };
  for (const auto& c : cases) EXPECT_EQ(parentDomain(c.host), c.want) << c.host;
}

netProbeResult res(std::string name, std::string host, std::string stage) {
  netProbeResult r;
  r.Name = std::move(name);
  r.Host = std::move(host);
  r.Stage = std::move(stage);
  r.OK = r.Stage.empty();
  return r;
}

TEST(NetTestParts, EveryVerdict) {
  nlohmann::json up = {{"connected", true}}, down = {{"connected", false}};
  auto ctrl = [](bool ok) { return res("Controle", "connectivitycheck.gstatic.com", ok ? "" : "tcp"); };
  struct Case {
    std::vector<netProbeResult> results;
    nlohmann::json link;
    std::string want;
  } cases[] = {
      {{ctrl(true)}, up, "sem destinos para testar"},
      {{res("WSS", "ws.a.net", "dns"), res("Update", "r.a.net", "tls"), ctrl(false)}, up,
       "sem rede: o controle externo também falhou — link, DHCP ou portal da loja, não os nossos hosts"},
      {{res("WSS", "ws.a.net", ""), res("Update", "r.a.net", "tls"), ctrl(false)}, up,
       "resultado não conclusivo: o controle externo falhou, então não dá para acusar bloqueio da loja"},
      {{res("WSS", "ws.a.net", ""), ctrl(true)}, up, "rede ok: os servidores respondem e o WSS está conectado"},
      {{res("WSS", "ws.a.net", "")}, nlohmann::json::object(),
       "rede ok nos destinos e o WSS está desconectado — não é bloqueio da loja, escalar para nós"},
      {{res("WSS", "ws.a.net", ""), res("Conteúdo", "cdn.b.com", "url"), ctrl(true)}, down,
       "bloqueio isolado em Conteúdo (endereço) — liberar esse host"},
      {{res("WSS", "ws.b.com.br", "dns"), res("Update", "r.a.net", "dns"), res("Áudio", "s.x.y.co.uk", "dns"), ctrl(true)},
       up, "DNS da loja não resolve os nossos hosts (a.net, b.com.br, y.co.uk) — pedir liberação do filtro DNS"},
      {{res("WSS", "ws.a.net", "tcp"), res("Update", "r.a.net", "tcp")}, up,
       "TCP 443 bloqueado para os nossos hosts — liberar egress/firewall da loja"},
      {{res("WSS", "ws.a.net", "tls"), res("Update", "r.a.net", "tls")}, up,
       "a conexão abre mas o TLS falha — suspeitar de proxy/inspeção TLS na loja ou relógio do PC errado"},
      {{res("WSS", "ws.a.net", "http"), res("Update", "r.a.net", "http")}, up,
       "os hosts respondem mas recusam a requisição — proxy ou bloqueio por URL na loja"},
      {{res("WSS", "ws.a.net", "tls"), res("Update", "r.b.net", "dns"), ctrl(true)}, up,
       "falha parcial (a.net, b.net) — ver as linhas com erro"},
  };
  for (const auto& c : cases) EXPECT_EQ(netVerdict(c.results, c.link), c.want);
}

TEST(NetTestParts, NetworkFilesOfTheSystem) {
  const char* resolv = "# generated\nnameserver 192.168.0.1\n  nameserver\t8.8.8.8 \nsearch lan\n"
                       "nameserver fe80::1%eth0\n;nameserver 9.9.9.9\nnameserver bogus\n";
  EXPECT_THAT(validIPs(resolvConfServers(resolv)), ElementsAre("192.168.0.1", "8.8.8.8"));

  const char* route =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "wlan0\t00000000\t FE00000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
  EXPECT_THAT(dedupeSorted(validIPs(routeGateways(route))), ElementsAre("10.0.0.254", "192.168.1.1"));

  const char* route6 =
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
      "00000400 00000001 00000000 00000003     eth0\n"
      "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 "
      "00000100 00000001 00000000 00000001     eth0\n";
  EXPECT_THAT(ipv6RouteGateways(route6), ElementsAre("fe80::1"));

  EXPECT_THAT(dedupeSorted({" 10.0.0.2", "10.0.0.1", "", "10.0.0.2 ", "10.0.0.1"}), ElementsAre("10.0.0.1", "10.0.0.2"));
}

TEST(NetTestParts, ProxyCredentialsAreMasked) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"http://joao:s3nh4@proxy.loja:3128", "http://***@proxy.loja:3128"},
      {"http://joao:p@ss@proxy.loja:3128/", "http://***@proxy.loja:3128/"},
      {"joao:s3nh4@proxy.loja:3128", "***@proxy.loja:3128"},
      {"http://proxy.loja:3128", "http://proxy.loja:3128"},
      {"http://proxy.loja:3128/a@b", "http://proxy.loja:3128/a@b"},
      {"localhost,.loja", "localhost,.loja"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskProxyCredentials(c.in), c.want) << c.in;

  ::setenv("HTTPS_PROXY", " http://joao:s3nh4@proxy.loja:3128 ", 1);
  ::setenv("no_proxy", "   ", 1);
  auto env = netProxyEnv();
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("no_proxy");
  EXPECT_EQ(env.value("HTTPS_PROXY", ""), "http://***@proxy.loja:3128");
  EXPECT_FALSE(env.contains("no_proxy"));
  EXPECT_THAT(env.dump(), ::testing::Not(HasSubstr("s3nh4")));
}

// Probes against the fake server's loopback listeners, trusting its CA.
struct ProbeRig {
  testing::FakeServer fake;
  bool started = fake.Start().has_value();
  netProbeEnv env{.caFile = fake.CAFile()};
  std::string files(const std::string& path) { return fake.FileURL("files", path); }
  netProbeResult probe(const std::string& url, acceptFn accept, bool judge, const netProbeEnv* e = nullptr) {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(4));
    auto r = probeNetEndpoint(ctx, "T", url, accept, judge, e ? *e : env);
    cancel();
    return r;
  }
};

TEST(NetProbe, StagesAgainstLoopbackServers) {
  ProbeRig r;
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(r.fake.AddFile({{"path", "/generate_204"}, {"status", 204}}));
  ASSERT_TRUE(r.fake.AddFile({{"path", "/ok"}, {"text", "x"}}));

  auto control = r.probe(r.files("/generate_204"), acceptControl, true);
  EXPECT_TRUE(control.OK) << control.Stage << ": " << control.Error;
  EXPECT_EQ(control.Status, 204);
  EXPECT_EQ(control.Host, "localhost");
  EXPECT_FALSE(control.CertIssuer.empty());
  EXPECT_EQ(control.CertUntil.size(), 10u);
  // The test's only HTTP request asked for one byte and named the host.
  auto http = r.fake.Kind("http");
  ASSERT_FALSE(http.empty());
  EXPECT_EQ(http.back().value("path", ""), "/generate_204");
  EXPECT_THAT(http.back()["headers"].dump(), HasSubstr("bytes=0-0"));
  EXPECT_THAT(http.back()["headers"].dump(), HasSubstr("Brisvane-NetTest"));

  auto wrongCode = r.probe(r.files("/ok"), acceptControl, true);
  EXPECT_EQ(wrongCode.Stage, "http");
  EXPECT_EQ(wrongCode.Error, "HTTP 200");
  EXPECT_EQ(wrongCode.Status, 200);

  // Not judged: passes after the handshake without a request.
  size_t before = r.fake.Kind("http").size();
  auto host = r.probe("https://localhost:" + std::to_string(r.fake.Port("files")) + "/", acceptAny, false);
  EXPECT_TRUE(host.OK) << host.Error;
  EXPECT_EQ(host.Status, 0);
  EXPECT_EQ(r.fake.Kind("http").size(), before);

  // A certificate for another name fails the handshake.
  auto pinnedOnly = r.probe(r.fake.URL("relay"), nullptr, false);
  EXPECT_EQ(pinnedOnly.Stage, "tls");
  EXPECT_THAT(pinnedOnly.Error, StartsWith("o certificado do servidor não foi aceito"));
  EXPECT_THAT(pinnedOnly.Detail, HasSubstr("certificate"));
}

// A port nothing listens on: bound, noted and closed again.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// Each target is probed as its scheme says: a plain ws:// server is not
// judged by a TLS handshake, and whatever fails is worded for the shop with
// the platform's text kept aside.
TEST(NetProbe, SchemeChoosesTLSOrPlain) {
  ProbeRig r;
  ASSERT_TRUE(r.started);
  int closed = closedPort();
  ASSERT_NE(closed, 0);
  auto at = [](const char* scheme, int port) { return fmt::format("{}://127.0.0.1:{}/", scheme, port); };
  struct Case {
    std::string what, url;
    std::string stage;  // empty: passes
    std::string error;  // how the worded text begins
    std::string detail;
  } cases[] = {
      {"plain server named ws://", at("ws", r.fake.Port("ws")), "", "", ""},
      {"TLS server named wss://", r.fake.URL("wss"), "", "", ""},
      {"closed port", at("ws", closed), "tcp", "o servidor recusou a conexão", "refused"},
      {"closed port named wss://", at("wss", closed), "tcp", "o servidor recusou a conexão", "refused"},
      {"TLS-only port named ws://", at("ws", r.fake.Port("wss")), "http", "o servidor fechou a conexão sem responder", "read: "},
      {"plain port named wss://", at("wss", r.fake.Port("ws")), "tls", "a conexão segura (TLS) falhou", "tls: "},
      {"silent port named ws://", at("ws", r.fake.Port("blackhole")), "http", "o servidor não respondeu a tempo",
       "timeout"},
  };
  for (const auto& c : cases) {
    auto p = r.probe(c.url, nullptr, false);
    EXPECT_EQ(p.Stage, c.stage) << c.what << ": " << p.Error << " / " << p.Detail;
    EXPECT_EQ(p.OK, c.stage.empty()) << c.what;
    EXPECT_THAT(p.Error, StartsWith(c.error)) << c.what;
    EXPECT_THAT(p.Detail, HasSubstr(c.detail)) << c.what;
    // What the dialog shows never carries the library's own words.
    for (const char* raw : {"error:", "SSL", "routines", "dial tcp", "connect:", "EOF", "lookup"}) {
      EXPECT_THAT(p.Error, ::testing::Not(HasSubstr(raw))) << c.what;
    }
  }
  // The plain server agreed to open a WebSocket; the TLS one proved itself by
  // its handshake alone.
  auto plainOK = r.probe(at("ws", r.fake.Port("ws")), nullptr, false);
  EXPECT_EQ(plainOK.TLSMs, 0);
  EXPECT_EQ(plainOK.Status, 101);
  EXPECT_TRUE(plainOK.CertIssuer.empty());
  // A plain file host judged by its status like an HTTPS one.
  ASSERT_TRUE(r.fake.AddFile({{"path", "/plain"}, {"text", "x"}}));
  auto judged = r.probe(r.fake.FileURL("http", "/plain"), acceptDownload, true);
  EXPECT_TRUE(judged.OK) << judged.Error;
  EXPECT_EQ(judged.Status, 200);
  auto refused = r.probe(r.fake.FileURL("http", "/plain"), acceptControl, true);
  EXPECT_EQ(refused.Error, "HTTP 200");
}

TEST(NetProbe, ResolverAnswersAndFailures) {
  ProbeRig r;
  ASSERT_TRUE(r.started);
  netProbeEnv hijacking = r.env;
  hijacking.resolve = [](const Context&, const std::string& host) -> Result<std::vector<std::string>> {
    if (host == "gone.example") return Fail(Error("lookup gone.example: no such host"));
    return std::vector<std::string>{"127.0.0.1"};
  };
  std::string port = std::to_string(r.fake.Port("files"));
  // The filter answers with a local address: DNS passes, flagged, and the
  // handshake then meets a certificate for another name.
  auto hijacked = r.probe("https://cdn.example:" + port + "/", acceptAny, false, &hijacking);
  EXPECT_EQ(hijacked.Stage, "tls");
  EXPECT_TRUE(hijacked.Hijacked);
  EXPECT_THAT(hijacked.Addrs.value_or(std::vector<std::string>{}), ElementsAre("127.0.0.1"));

  auto gone = r.probe("https://gone.example/", acceptAny, false, &hijacking);
  EXPECT_EQ(gone.Stage, "dns");
  EXPECT_EQ(gone.Error, "o nome do servidor não foi encontrado no DNS da loja");
  EXPECT_EQ(gone.Detail, "lookup gone.example: no such host");
  EXPECT_FALSE(gone.Addrs.has_value());
  EXPECT_TRUE(toJSON(gone)["addrs"].is_null());

  auto literal = r.probe("wss://[::1]:1/", nullptr, false);
  EXPECT_EQ(literal.Host, "::1");
  EXPECT_EQ(literal.DNSMs, 0);
  EXPECT_THAT(literal.Addrs.value_or(std::vector<std::string>{}), ElementsAre("::1"));
  EXPECT_EQ(literal.Stage, "tcp");

  for (std::string bad : {"", "nada", "https:///x", "https://exa mple.com/"}) {
    auto b = r.probe(bad, nullptr, false);
    EXPECT_EQ(b.Stage, "url") << bad;
    EXPECT_EQ(b.Error, "endereço inválido") << bad;
  }
}

TEST(NetworkTest, ProbesInParallelAndReportsEachTarget) {
  ProbeRig r;
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(r.fake.AddFile({{"path", "/generate_204"}, {"status", 204}}));
  std::vector<netTarget> targets = {
      {"WSS", r.fake.URL("wss"), "servidor do socket em uso", nullptr, false},
      // Accepts the connection and never completes the handshake.
      {"Update", r.fake.URL("blackhole"), "host do artefato de atualização", nullptr, false},
      {"Controle", r.files("/generate_204"), "rede externa, não é nossa", acceptControl, true},
  };
  auto report = runNetworkTest(targets, [] { return nlohmann::json{{"connected", true}}; }, r.env);
  const auto& eps = report["endpoints"];
  ASSERT_EQ(eps.size(), 3u);
  EXPECT_EQ(eps[0]["name"], "WSS");
  EXPECT_EQ(eps[0]["ok"], true) << eps[0].dump();
  EXPECT_EQ(eps[0]["note"], "servidor do socket em uso");
  EXPECT_EQ(eps[1]["failStage"], "tls");
  EXPECT_EQ(eps[1]["error"], "o servidor não completou a conexão segura (TLS) a tempo");
  EXPECT_THAT(eps[1]["detail"].get<std::string>(), HasSubstr("timeout"));
  EXPECT_EQ(eps[2]["ok"], true);
  EXPECT_EQ(report["verdict"], "bloqueio isolado em Update (TLS) — liberar esse host");
  EXPECT_EQ(report["wss"], (nlohmann::json{{"connected", true}}));
  EXPECT_THAT(report["at"].get<std::string>(), ::testing::EndsWith("Z"));
  EXPECT_TRUE(report["tookMs"].is_number_integer());
  for (const char* key : {"interfaces", "dnsServers", "gateways", "proxyEnv"}) {
    EXPECT_TRUE(report["network"].contains(key)) << key;
  }

  auto alone = runNetworkTest({}, nullptr, r.env);
  EXPECT_EQ(alone["wss"], nlohmann::json::object());
  EXPECT_EQ(alone["verdict"], "sem destinos para testar");
}

}  // namespace
}  // namespace radio
