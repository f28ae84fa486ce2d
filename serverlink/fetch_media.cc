#include "serverlink/fetch_media.h"

#include <boost/url/parse.hpp>

#include "internal/base/unicode.h"

namespace radio {

Result<> downloadAndPublish(const Context& ctx, Catalog& catalog, const httpClient& client,
                            const std::function<void(int64_t)>& progress, const ServerMediaFile& f) {
  auto u = boost::urls::parse_uri_reference(f.URL);
  if (!u) return Fail("url inválida");
  std::string scheme = LowerSimple(u->scheme());
  if ((scheme != "http" && scheme != "https") || u->host().empty()) return Fail("url inválida");

  auto resp = client.Get(ctx, f.URL);
  if (!resp) return Fail(resp.error());
  httpResponse& body = **resp;
  if (body.Status >= 300) return Failf("http {}", body.StatusText);
  body.SetLimit(kMediaBodyLimit);

  const containerIdentity identity = identityFromFile(f.ID, f.Checksum, f.Filename, f.URL);
  std::string md5 = normalizeChecksum(f.Checksum);
  if (md5.size() != 32) md5.clear();
  // The container writer reads the body on this thread, straight into its
  // own buffers, while its MD5 and its sealing run behind on threads of their own.
  if (progress) {
    countReader counted(body, progress);
    return catalog.Publish(f.ID, f.Kind, f.Filename, f.Checksum, identity, counted, md5);
  }
  return catalog.Publish(f.ID, f.Kind, f.Filename, f.Checksum, identity, body, md5);
}

}  // namespace radio
