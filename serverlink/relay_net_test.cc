#include "serverlink/relay_net.h"

#include <gtest/gtest.h>

#include <boost/url/parse.hpp>

namespace radio {
namespace {

std::shared_ptr<relayNet> netFor(std::string domain = "brisvane-radio.net") {
  auto pins = decodePins({"q3Yx0kV8m0bJk1w5mC4eVQx3m8l3H8y0QZKq1mY0tPA="});
  return std::make_shared<relayNet>(relayNetOptions{.pins = *pins, .publicDomain = std::move(domain)});
}

TEST(RelayOrigin, RecognisesRelaysByHostAlone) {
  auto net = netFor();
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"wss://Relay.Example.ORG.:443/ws", "relay.example.org:443"},
      {"wss://relay.example.org/ws", "relay.example.org:443"},
      {"wss://relay.example.org:8443", "relay.example.org:8443"},
      {"wss://[2001:db8::1]:9000/", "[2001:db8::1]:9000"},
      {"WSS://10.0.0.5", "10.0.0.5:443"},
      // Our own domain and its subdomains are never relays.
      {"wss://brisvane-radio.net:443", ""},
      {"wss://ws.Brisvane-Radio.net.:443", ""},
      {"wss://a.b.brisvane-radio.net", ""},
      // A look-alike is not under the domain.
      {"wss://evilbrisvane-radio.net", "evilbrisvane-radio.net:443"},
      {"ws://relay.example.org", ""},
      {"https://relay.example.org", ""},
      {"not a url", ""},
      {"wss://", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(net->relayOrigin(c.url), c.origin) << c.url;
}

TEST(RelayOrigin, PinsOnlyTheActiveOriginOverTLS) {
  auto net = netFor();
  EXPECT_EQ(net->setActive("wss://RELAY.example.org.:443/ws"), "relay.example.org:443");
  struct Case {
    const char* url;
    bool pinned;
  } cases[] = {
      {"https://relay.example.org/media/1.mp3", true},
      {"wss://relay.example.org:443/", true},
      {"https://relay.example.org:8443/x", false},
      {"http://relay.example.org/x", false},
      {"ws://relay.example.org:443/", false},
      {"https://files.example.org/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(net->pinnedFor(std::string_view(c.url)), c.pinned) << c.url;
  EXPECT_TRUE(net->dialer("wss://relay.example.org/ws").pinned);

  // Dialling our own server ends the relay's pinning.
  EXPECT_EQ(net->setActive("wss://ws.brisvane-radio.net:443"), "");
  EXPECT_EQ(net->activeOrigin(), "");
  EXPECT_FALSE(net->pinnedFor(std::string_view("https://relay.example.org/media/1.mp3")));
  EXPECT_FALSE(net->dialer("wss://relay.example.org/ws").pinned);
}

TEST(RelayPins, DecodeOnlyBase64Of32Bytes) {
  EXPECT_TRUE(decodePins({"q3Yx0kV8m0bJk1w5mC4eVQx3m8l3H8y0QZKq1mY0tPA="}).has_value());
  for (const char* bad : {"", "q3Yx0kV8m0bJk1w5mC4eVQx3m8l3H8y0QZKq1mY0tPA", "AAAA",
                          "q3Yx0kV8m0bJk1w5mC4eVQx3m8l3H8y0QZKq1mY0t===", "!!!x0kV8m0bJk1w5mC4eVQx3m8l3H8y0QZKq1mY0tPA="}) {
    auto r = decodePins({bad});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().Text(), std::string("relay pin inválido: ") + bad);
  }
}

TEST(PublicHost, DomainAndSubdomainsOnly) {
  EXPECT_TRUE(isOurPublicHost("brisvane-radio.net", "brisvane-radio.net"));
  EXPECT_TRUE(isOurPublicHost("WS.brisvane-radio.net.", "brisvane-radio.net"));
  EXPECT_FALSE(isOurPublicHost("xbrisvane-radio.net", "brisvane-radio.net"));
  EXPECT_FALSE(isOurPublicHost("brisvane-radio.net.evil.org", "brisvane-radio.net"));
  EXPECT_FALSE(isOurPublicHost(".brisvane-radio.net", "brisvane-radio.net"));
}

TEST(EndpointHostPort, DefaultsByScheme) {
  struct Case {
    const char* url;
    std::optional<std::string> hp;
  } cases[] = {
      {"ws://h", "h:80"}, {"http://h", "h:80"}, {"wss://h", "h:443"}, {"https://H.:8080", "h:8080"},
      {"ftp://h", std::nullopt}, {"https:///x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto u = boost::urls::parse_uri(c.url);
    ASSERT_TRUE(u.has_value()) << c.url;
    EXPECT_EQ(endpointHostPort(*u), c.hp) << c.url;
  }
}

}  // namespace
}  // namespace radio
