#pragma once

// HTTP(S) downloads over libcurl, the client of the relay transport. Bodies
// are streamed: the response is a reader the caller pulls from (into the
// catalog, a file, a buffer), so a body is never held whole in memory.
// Redirects are followed here, one hop at a time, so each hop is routed by
// its own URL (pinned relay or ordinary TLS) and can be checked.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "storage/container.h"

namespace radio {

class relayNet;

struct httpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A response whose body is still on the wire. Reading past `limit` bytes
// (when set) ends the body there, like a limited reader; the rest is never
// fetched. Destroying the response closes the transfer.
class httpResponse : public ByteReader {
public:
  ~httpResponse() override;
  int Status = 0;
  // "404 Not Found": the code and reason as received.
  std::string StatusText;
  // The URL of the last hop.
  std::string URL;
  // The absolute target of a redirect answer that was not followed.
  std::string RedirectURL;
  std::vector<std::pair<std::string, std::string>> Headers;
  // A header by case-insensitive name, "" when absent.
  std::string Header(std::string_view name) const;

  // Stops reading after n bytes; a negative n (the default) reads all.
  void SetLimit(int64_t n) { limit_ = n; }
  ReadResult Read(std::span<uint8_t> buffer) override;
  // Reads the rest of the body (up to the limit) into a text.
  Result<std::string> ReadAll();

  struct transfer;

private:
  friend class httpClient;
  explicit httpResponse(std::unique_ptr<transfer> t);
  std::unique_ptr<transfer> t_;
  int64_t limit_ = -1;
  int64_t read_ = 0;
};

// A client: an overall time limit for the whole exchange, body included,
// and an optional check of every redirect target. Cheap to copy; all
// clients share the pooled connections of their relayNet.
class httpClient {
public:
  httpClient(std::shared_ptr<relayNet> net, Duration timeout);

  // Called before each redirect is followed with its absolute target and
  // the number of requests made so far; an error refuses the redirect and
  // becomes the result of Do.
  using redirectCheck = std::function<Result<>(const std::string& url, int requestsSoFar)>;
  void SetRedirectCheck(redirectCheck fn) { check_ = std::move(fn); }
  // When off, a redirect answer is returned as it is (with RedirectURL), so
  // that a caller with a policy of its own can judge each hop.
  void SetFollowRedirects(bool on) { follow_ = on; }
  Duration Timeout() const { return timeout_; }

  // Sends the request and returns once the final response's headers are in.
  // Only http and https; at most 10 redirects ("stopped after 10
  // redirects"). A transport failure is an error; any status is a response.
  Result<std::unique_ptr<httpResponse>> Do(const Context& ctx, const httpRequest& req) const;
  // A GET of url.
  Result<std::unique_ptr<httpResponse>> Get(const Context& ctx, std::string_view url) const;

private:
  std::shared_ptr<relayNet> net_;
  Duration timeout_;
  redirectCheck check_;
  bool follow_ = true;
};

}  // namespace radio
