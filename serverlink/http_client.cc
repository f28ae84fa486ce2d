#include "serverlink/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "internal/base/text.h"
#include "serverlink/redact.h"
#include "serverlink/relay_net.h"

namespace radio {

using Clock = std::chrono::steady_clock;

namespace {
constexpr int kMaxRequests = 10;               // the first request and nine redirects
constexpr size_t kPauseAbove = size_t{1} << 20;  // buffered body bytes before pausing the wire

std::string methodWord(const std::string& m) {
  // Go's url.Error names the method like "Get".
  if (m.empty()) return "Get";
  const std::string w = LowerASCII(m);
  return UpperASCII(w.substr(0, 1)) + w.substr(1);
}
}  // namespace

// One transfer: a curl easy handle driven by its own multi handle, so the
// body can be pulled at the reader's pace.
struct httpResponse::transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string method;
  std::string url;
  std::string reqBody;
  // The relay transport and origin a pinned request's new connections are
  // made for; null for an ordinary request.
  const relayNet* pinNet = nullptr;
  std::string pinOrigin;
  Context ctx = Context::Background();
  std::optional<Clock::time_point> deadline;

  int status = 0;
  std::string statusText;
  std::vector<std::pair<std::string, std::string>> headers;
  bool headersDone = false;

  std::string buf;
  size_t off = 0;
  // While a Read waits, body bytes go straight into its buffer; only what
  // does not fit is kept in `buf`.
  std::span<uint8_t> dst;
  size_t dstN = 0;
  bool paused = false;
  // How long the next idle step waits for the socket. Data libcurl already
  // took off the socket (the rest of a TLS record read before a pause) is
  // invisible to polling the socket, so after data or a resume the wait
  // starts short and grows only while nothing arrives.
  int idleWaitMs = 1;
  bool done = false;
  CURLcode result = CURLE_OK;
  char errbuf[CURL_ERROR_SIZE] = {};

  ~transfer() { reset(); }

  void reset() {
    if (easy) {
      if (multi) curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    if (multi) {
      curl_multi_cleanup(multi);
      multi = nullptr;
    }
    if (headerList) {
      curl_slist_free_all(headerList);
      headerList = nullptr;
    }
    pinNet = nullptr;
    pinOrigin.clear();
    status = 0;
    statusText.clear();
    headers.clear();
    headersDone = false;
    buf.clear();
    off = 0;
    paused = false;
    idleWaitMs = 1;
    done = false;
    result = CURLE_OK;
    errbuf[0] = 0;
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* p) {
    auto* t = static_cast<transfer*>(p);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->headers.clear();
      t->headersDone = false;
      auto sp = line.find(' ');
      t->statusText = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
      t->status = std::atoi(t->statusText.c_str());
    } else if (line.empty()) {
      // 1xx answers are followed by the real one.
      t->headersDone = t->status >= 200 || t->status == 101;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      auto v = line.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
    }
    return size * n;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* p) {
    auto* t = static_cast<transfer*>(p);
    size_t len = size * n;
    if (t->dstN < t->dst.size() && t->off == t->buf.size()) {
      const size_t direct = std::min(len, t->dst.size() - t->dstN);
      std::memcpy(t->dst.data() + t->dstN, data, direct);
      t->dstN += direct;
      t->idleWaitMs = 1;
      if (direct == len) return len;
      data += direct;
      len -= direct;
      // The rest is buffered below; it is part of this call's bytes.
      if (t->off > 0) {
        t->buf.clear();
        t->off = 0;
      }
      t->buf.append(data, len);
      return size * n;
    }
    if (t->buf.size() - t->off >= kPauseAbove) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t->off > 0 && t->off == t->buf.size()) {
      t->buf.clear();
      t->off = 0;
    }
    t->buf.append(data, size * n);
    t->idleWaitMs = 1;
    return size * n;
  }

  Error fail(std::string_view why) const {
    return Error(fmt::format("{} \"{}\": {}", methodWord(method), redactURL(url), why));
  }

  // libcurl's hook for each new connection's TLS context.
  static CURLcode onTLSContext(CURL*, void* ctx, void* p) {
    auto* t = static_cast<transfer*>(p);
    if (t->pinNet) t->pinNet->pinContext(static_cast<SSL_CTX*>(ctx), t->pinOrigin);
    return CURLE_OK;
  }

  // A pinned handshake refused by the pin check inside it.
  bool pinRefused() const {
    if (!pinNet || result != CURLE_PEER_FAILED_VERIFICATION) return false;
    long verdict = 0;
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verdict);
    return verdict == X509_V_ERR_APPLICATION_VERIFICATION;
  }

  Error curlError() const {
    if (pinRefused()) return fail("relay pin mismatch");
    switch (result) {
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return fail("relay pin mismatch");
      case CURLE_OPERATION_TIMEDOUT:
        return Error(fail("context deadline exceeded (Client.Timeout exceeded)").Text(), radio::ErrorCode::Deadline);
      default:
        return fail(redactText(errbuf[0] ? errbuf : curl_easy_strerror(result)));
    }
  }

  // Moves the transfer on once: runs curl, or waits for the socket (up to
  // 100 ms, less right after data or a resume). Fails when the context or
  // the overall limit ends.
  Result<> step() {
    if (ctx.Done()) return Fail(fail(ctx.Err().Text()));
    if (deadline && Clock::now() >= *deadline)
      return Fail(Error(fail("context deadline exceeded (Client.Timeout exceeded)").Text(), radio::ErrorCode::Deadline));
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return Fail(fail("curl multi failure"));
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE) {
        done = true;
        result = m->data.result;
      }
    }
    if (done || running == 0) {
      done = true;
      return {};
    }
    if (headersDone && !paused && (off < buf.size() || dstN > 0)) return {};
    int wait = idleWaitMs;
    idleWaitMs = std::min(idleWaitMs * 2, 100);
    if (deadline) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      wait = static_cast<int>(std::clamp<int64_t>(ms, 0, wait));
    }
    curl_multi_poll(multi, nullptr, 0, wait, nullptr);
    return {};
  }
};

httpResponse::httpResponse(std::unique_ptr<transfer> t) : t_(std::move(t)) {
  Status = t_->status;
  StatusText = t_->statusText;
  URL = t_->url;
  Headers = t_->headers;
}

httpResponse::~httpResponse() = default;

std::string httpResponse::Header(std::string_view name) const {
  std::string want = LowerASCII(name);
  for (const auto& [k, v] : Headers)
    if (LowerASCII(k) == want) return v;
  return "";
}

ReadResult httpResponse::Read(std::span<uint8_t> buffer) {
  ReadResult r;
  if (limit_ >= 0 && read_ >= limit_) {
    r.eof = true;
    return r;
  }
  auto& t = *t_;
  if (limit_ >= 0) buffer = buffer.first(std::min<size_t>(buffer.size(), static_cast<size_t>(limit_ - read_)));
  size_t n = 0;
  if (t.off == t.buf.size() && !t.done) {
    // Nothing kept from before: the wire writes into the caller's buffer,
    // saving a copy of every byte.
    t.dst = buffer;
    t.dstN = 0;
    struct detach {
      transfer& t;
      ~detach() { t.dst = {}; }
    } guard{t};
    while (t.dstN == 0 && t.off == t.buf.size() && !t.done) {
      if (t.paused) {
        t.paused = false;
        t.idleWaitMs = 1;
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
        continue;
      }
      if (auto s = t.step(); !s) {
        r.error = s.error();
        return r;
      }
    }
    n = t.dstN;
  }
  if (n == 0 && t.off < t.buf.size()) {
    n = std::min(t.buf.size() - t.off, buffer.size());
    std::memcpy(buffer.data(), t.buf.data() + t.off, n);
    t.off += n;
  }
  if (n == 0 && t.off == t.buf.size() && t.done) {
    if (t.result != CURLE_OK) r.error = t.curlError();
    else r.eof = true;
    return r;
  }
  read_ += static_cast<int64_t>(n);
  r.count = n;
  return r;
}

Result<std::string> httpResponse::ReadAll() {
  std::string out;
  std::vector<uint8_t> chunk(65536);
  while (true) {
    auto r = Read(chunk);
    out.append(reinterpret_cast<const char*>(chunk.data()), r.count);
    if (r.error) return Fail(*r.error);
    if (r.eof) return out;
  }
}

httpClient::httpClient(std::shared_ptr<relayNet> net, Duration timeout) : net_(std::move(net)), timeout_(timeout) {}

Result<std::unique_ptr<httpResponse>> httpClient::Get(const Context& ctx, std::string_view url) const {
  httpRequest req;
  req.url = std::string(url);
  return Do(ctx, req);
}

namespace {
bool redirectStatus(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }
}  // namespace

Result<std::unique_ptr<httpResponse>> httpClient::Do(const Context& ctx, const httpRequest& req) const {
  auto t = std::make_unique<httpResponse::transfer>();
  t->ctx = ctx;
  if (timeout_ > Duration(0)) t->deadline = Clock::now() + timeout_;
  if (auto dl = ctx.Deadline(); dl && (!t->deadline || *dl < *t->deadline)) t->deadline = dl;

  std::string method = req.method.empty() ? "GET" : req.method;
  std::string url = req.url;
  std::string body = req.body;
  for (int requests = 0;; ++requests) {
    t->reset();
    t->method = method;
    t->url = url;
    t->reqBody = body;

    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return Fail(t->fail("invalid URL"));
    std::string scheme = LowerASCII(parsed->scheme());
    if (scheme != "http" && scheme != "https")
      return Fail(t->fail(fmt::format("unsupported protocol scheme \"{}\"", scheme)));
    bool pinned = net_->pinnedFor(*parsed);

    t->multi = curl_multi_init();
    t->easy = curl_easy_init();
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(net_->curlShare()));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &httpResponse::transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &httpResponse::transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    if (t->deadline) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*t->deadline - Clock::now()).count();
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(ms, 1)));
    }
    if (pinned) {
      // The relay's key is its identity: chain, dates and name are not
      // examined, and no proxy stands between. The key is checked inside
      // the handshake of every new connection (onTLSContext), whose sessions
      // go to the cache the WebSocket dials share; libcurl's own check after
      // the handshake covers resumed sessions.
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
      std::string pins = net_->curlPins();
      curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, pins.c_str());
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      t->pinNet = net_.get();
      t->pinOrigin = endpointHostPort(*parsed).value_or("");
      curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &httpResponse::transfer::onTLSContext);
      curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
    } else {
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!net_->caFile().empty()) curl_easy_setopt(e, CURLOPT_CAINFO, net_->caFile().c_str());
    }
    if (method == "HEAD") curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    else if (method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!body.empty() || method == "POST" || method == "PUT") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->reqBody.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->reqBody.data());
    }
    for (const auto& [k, v] : req.headers) t->headerList = curl_slist_append(t->headerList, (k + ": " + v).c_str());
    if (t->headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    curl_multi_add_handle(t->multi, e);

    while (!t->headersDone && !t->done) {
      if (auto s = t->step(); !s) return Fail(s.error());
    }
    if (!t->headersDone) {
      if (t->result != CURLE_OK) return Fail(t->curlError());
      return Fail(t->fail("no response"));
    }

    char* next = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
    if (!redirectStatus(t->status) || !next) return std::unique_ptr<httpResponse>(new httpResponse(std::move(t)));
    std::string target = next;
    if (!follow_) {
      std::unique_ptr<httpResponse> r(new httpResponse(std::move(t)));
      r->RedirectURL = target;
      return r;
    }
    if (requests + 1 >= kMaxRequests) return Fail(t->fail("stopped after 10 redirects"));
    auto np = boost::urls::parse_uri(target);
    if (!np) return Fail(t->fail("invalid redirect URL"));
    std::string ns = LowerASCII(np->scheme());
    if (ns != "http" && ns != "https") {
      t->url = target;
      return Fail(t->fail(fmt::format("unsupported protocol scheme \"{}\"", ns)));
    }
    if (check_) {
      if (auto ok = check_(target, requests + 1); !ok) return Fail(ok.error());
    }
    // As browsers do: 307 and 308 repeat the request, the others fetch.
    if (t->status != 307 && t->status != 308 && method != "GET" && method != "HEAD") {
      method = "GET";
      body.clear();
    }
    url = target;
  }
}

}  // namespace radio
