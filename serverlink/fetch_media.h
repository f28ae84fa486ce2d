#pragma once

#include <cstdint>
#include <functional>

#include "internal/base/context.h"
#include "serverlink/download_progress.h"
#include "serverlink/http_client.h"
#include "protocol/mediafile.h"
#include "storage/catalog.h"

namespace radio {

// One byte past the catalog's limit, so an oversized body fails in the
// container writer instead of being cut short and stored.
inline constexpr int64_t kMediaBodyLimit = kMediaContainerLimit + 1;
// The whole exchange of one media file, body included.
inline constexpr Duration kMediaFetchTimeout = std::chrono::seconds(180);

// Fetches one media file and publishes it in the catalog, streaming the body
// from the network through the byte counter into the container writer.
Result<> downloadAndPublish(const Context& ctx, Catalog& catalog, const httpClient& client,
                            const std::function<void(int64_t)>& progress, const ServerMediaFile& f);

}  // namespace radio
