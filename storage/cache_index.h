#pragma once

// The indexes of the media and speech containers cached on disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "storage/db_conn.h"

namespace radio {

// One encrypted media container of the catalog.
struct MediaRow {
  int64_t FileID = 0;
  std::string Checksum, MD5, Path, Integrity;
  friend bool operator==(const MediaRow&, const MediaRow&) = default;
};

// One speech container of the speech cache.
struct TTSRow {
  std::string MD5, Path, Integrity;
  friend bool operator==(const TTSRow&, const TTSRow&) = default;
};

// Borrows the connection of its RadioDB. Safe from any thread.
class CacheIndex {
public:
  explicit CacheIndex(DBConn& conn) : conn_(conn) {}

  Result<> UpsertMedia(const MediaRow& row);
  // Records many rows in one transaction, writing only the rows that differ
  // from what is stored, and writes the database back once, and only when a
  // row changed. Answers how many rows were written.
  Result<int64_t> UpsertMediaRows(const std::vector<MediaRow>& rows);
  std::optional<MediaRow> GetMedia(int64_t fileID);
  Result<> DeleteMedia(int64_t fileID);
  std::vector<MediaRow> ListMedia();

  Result<> UpsertTTS(std::string_view hash, std::string_view md5, std::string_view path,
                     std::string_view integrity);
  std::optional<TTSRow> GetTTS(std::string_view hash);
  Result<> DeleteTTS(std::string_view hash);

private:
  DBConn& conn_;
};

}  // namespace radio
