// libFuzzer target: an update offer from the server must parse or fail
// cleanly, and a parsed offer must be judged (signature, target, URLs,
// sequence) without a crash, over a verified link and over a relay.

#include <cstdint>
#include <string_view>

#include "internal/update/offer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto offer = update::ParseOffer(text);
  if (!offer) return 0;
  (void)update::OfferSigningBytes(*offer);
  update::Runtime rt = update::DefaultRuntime("1.0.0", 0);
  rt.Keys = update::OfferKeys();
  (void)update::VerifyOffer(rt.Keys, *offer);
  for (bool verified : {true, false}) {
    rt.VerifiedLink = verified;
    rt.Relay = verified ? "" : "127.0.0.1:8443";
    auto policy = update::OfferPolicy(rt, *offer);
    (void)update::Accept(policy, *offer, rt);
  }
  (void)update::CompareSemver(offer->Version, "1.0.0");
  (void)update::ValidateArtifactURL(offer->ArtifactURL);
  return 0;
}
