#include "serverlink/redact.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

TEST(RedactURL, DropsUserinfoQueryAndFragment) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"wss://user:secret@relay.example.org:443/ws?token=abc#x", "wss://relay.example.org:443/ws"},
      {"https://cdn.example.org/m/1.mp3?X-Amz-Signature=deadbeef", "https://cdn.example.org/m/1.mp3"},
      {"https://cdn.example.org/m/1.mp3", "https://cdn.example.org/m/1.mp3"},
      {"wss://ws.example.org", "wss://ws.example.org"},
      {"https://u@h/p", "https://h/p"},
      // Not a URL the parser takes: still cut at "?" and after "@".
      {"https://us er:pw@h st/p?k=v", "https://h st/p"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactURL(c.in), c.out) << c.in;
}

TEST(RedactText, RedactsEveryURLInAnErrorText) {
  EXPECT_EQ(redactText("Get \"https://a:b@h/x?sig=1\": dial tcp: refused; then wss://h2/?t=2 failed"),
            "Get \"https://h/x\": dial tcp: refused; then wss://h2/ failed");
  EXPECT_EQ(redactText("no url here"), "no url here");
}

}  // namespace
}  // namespace radio
