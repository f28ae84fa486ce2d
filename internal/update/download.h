#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/update/offer.h"

namespace update {

using radio::Result;

struct HTTPResponse {
  long Status = 0;
  std::string StatusText;  // "404 Not Found"
  std::string Location;    // the absolute redirect target, if any
};

// One HTTP GET without following redirects, so that the caller can check
// every hop. `body` receives the bytes of an answer below 300 as they come
// and stops the transfer by returning false.
class HTTPClient {
public:
  virtual ~HTTPClient() = default;
  virtual Result<HTTPResponse> Get(const radio::Context& ctx, const std::string& url,
                                   const std::function<bool(std::string_view)>& body) = 0;
};

struct CurlOptions {
  // Overall limit of one request; 0 means none (the context still governs).
  std::chrono::milliseconds Timeout{600000};
  // Certificate authorities to trust instead of the system's (tests only).
  std::string CAFile;
};
// A client over libcurl with the system's certificate checks.
std::shared_ptr<HTTPClient> NewCurlClient(CurlOptions options = {});

inline constexpr int64_t kProgramCap = 83886080;
inline constexpr int64_t kPiperCap = 125829120;
// An archive may unpack to no more than this in all, in no more entries.
inline constexpr int64_t kPiperTotalCap = 4 * kPiperCap;
inline constexpr int64_t kPiperMaxEntries = 20000;

// Fetches url into dest under the policy: every redirect hop checked (at
// most 9), protected destinations refused, at most maxBytes, written to
// dest + ".part" and renamed into place only when complete.
Result<> Download(const radio::Context& ctx, std::shared_ptr<HTTPClient> client, const URLPolicy& policy,
                  const std::string& url, int64_t maxBytes, const std::string& dest);

std::string PiperDir(const std::string& stateDir);
std::string piperStampPath(const std::string& stateDir);

bool NeedUpdater(const URLPolicy& policy, const std::string& updaterPath, const Offer& o);
Result<> InstallUpdater(const radio::Context& ctx, std::shared_ptr<HTTPClient> client, const URLPolicy& policy,
                        const std::string& root, const Offer& o, const std::string& stateDir);
bool NeedPiper(const URLPolicy& policy, const std::string& stateDir, const Offer& o);
Result<> InstallPiper(const radio::Context& ctx, std::shared_ptr<HTTPClient> client, const URLPolicy& policy,
                      const std::string& stateDir, const Offer& o);
Result<> extractZip(const std::string& zipPath, const std::string& destDir);

}  // namespace update
