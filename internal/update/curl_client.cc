#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "internal/update/download.h"

namespace update {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const radio::Context* ctx = nullptr;
  const std::function<bool(std::string_view)>* body = nullptr;
  std::string statusLine;
  bool stoppedByBody = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // Each answer of the exchange (an interim 100 included) starts anew.
    t->statusLine = std::string(line);
    while (!t->statusLine.empty() && (t->statusLine.back() == '\r' || t->statusLine.back() == '\n'))
      t->statusLine.pop_back();
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 300) return size * n;  // an error or redirect body is not kept
  if (!(*t->body)(std::string_view(data, size * n))) {
    t->stoppedByBody = true;
    return 0;
  }
  return size * n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

// "HTTP/1.1 404 Not Found" -> "404 Not Found"; HTTP/2 has no reason phrase.
std::string statusText(const std::string& line, long status) {
  auto sp = line.find(' ');
  std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
  if (rest.empty()) rest = std::to_string(status);
  return rest;
}

class CurlClient : public HTTPClient {
public:
  explicit CurlClient(CurlOptions o) : opts_(std::move(o)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HTTPResponse> Get(const radio::Context& ctx, const std::string& url,
                           const std::function<bool(std::string_view)>& body) override {
    CURL* c = curl_easy_init();
    if (c == nullptr) return radio::Fail("http: cannot start a transfer");
    Transfer t{c, &ctx, &body, {}, false};
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    if (!opts_.CAFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, opts_.CAFile.c_str());
    auto limit = opts_.Timeout;
    if (auto d = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - radio::Context::Clock::now());
      left = std::max(left, std::chrono::milliseconds(1));
      if (limit.count() == 0 || left < limit) limit = left;
    }
    if (limit.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    CURLcode rc = curl_easy_perform(c);
    HTTPResponse resp;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.Status);
    char* loc = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &loc) == CURLE_OK && loc != nullptr) resp.Location = loc;
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) {
      if (t.stoppedByBody) return radio::Fail(radio::Error("http: transfer stopped by its reader", radio::ErrorCode::Stopped));
      if (ctx.Done()) return radio::Fail(ctx.Err());
      return radio::Failf("get {}: {}", url, err[0] != 0 ? err : curl_easy_strerror(rc));
    }
    resp.StatusText = statusText(t.statusLine, resp.Status);
    return resp;
  }

private:
  CurlOptions opts_;
};

}  // namespace

std::shared_ptr<HTTPClient> NewCurlClient(CurlOptions options) { return std::make_shared<CurlClient>(std::move(options)); }

}  // namespace update
