#include "serverlink/update_link.h"

#include <vector>

#include <boost/url/parse.hpp>

#include "internal/update/selfupdate.h"
#include "serverlink/http_client.h"
#include "serverlink/radio_sync.h"
#include "serverlink/relay_net.h"

namespace radio {

namespace {

class relayUpdateHTTP final : public update::HTTPClient {
public:
  relayUpdateHTTP(std::shared_ptr<relayNet> net, Duration timeout) : client_(std::move(net), timeout) {
    client_.SetFollowRedirects(false);
  }

  Result<update::HTTPResponse> Get(const Context& ctx, const std::string& url,
                                   const std::function<bool(std::string_view)>& body) override {
    auto got = client_.Get(ctx, url);
    if (!got) return Fail(got.error());
    auto& resp = **got;
    update::HTTPResponse out;
    out.Status = resp.Status;
    out.StatusText = resp.StatusText;
    out.Location = resp.RedirectURL;
    // Only a successful answer has a body worth keeping.
    if (resp.Status >= 300) return out;
    std::vector<uint8_t> chunk(64 * 1024);
    while (true) {
      auto r = resp.Read(chunk);
      if (r.count > 0 && !body(std::string_view(reinterpret_cast<const char*>(chunk.data()), r.count)))
        return Fail(Error("http: transfer stopped by its reader", ErrorCode::Stopped));
      if (r.error) return Fail(*r.error);
      if (r.eof) return out;
    }
  }

private:
  httpClient client_;
};

}  // namespace

std::shared_ptr<update::HTTPClient> relayUpdateClient(std::shared_ptr<relayNet> net, Duration timeout) {
  return std::make_shared<relayUpdateHTTP>(std::move(net), timeout);
}

std::string linkRelay(RadioSync& sync) { return sync.RelayOrigin(); }

bool linkVerified(RadioSync& sync) { return sync.VerifiedLink(); }

std::string RadioSync::RelayOrigin() { return wiring_.net ? wiring_.net->activeOrigin() : std::string(); }

bool RadioSync::VerifiedLink() {
  auto live = link_.liveURL();
  if (!live) return false;
  const std::string url = std::move(*live);
  // A lab endpoint (override, variable or development mark) is never
  // trusted to bring an unsigned program.
  if (endpoint().Source == "env") return false;
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->scheme_id() != boost::urls::scheme::wss) return false;
  return wiring_.net && wiring_.net->relayOrigin(url).empty();
}

void RadioSync::handleOffer(const Context& ctx, std::string_view message) {
  if (wiring_.upd) wiring_.upd->HandleOffer(ctx, message);
}

}  // namespace radio
