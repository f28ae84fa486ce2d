// The indexes of cached media and speech containers.
#include "storage/cache_index.h"

#include "storage/db_rows.h"

namespace radio {


Result<> CacheIndex::UpsertMedia(const MediaRow& row) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
               "INSERT INTO media_cache (file_id, checksum, md5, path, integrity) VALUES (?1, ?2, ?3, ?4, ?5) "
               "ON CONFLICT (file_id) DO UPDATE SET checksum = excluded.checksum, md5 = excluded.md5, "
               "path = excluded.path, integrity = excluded.integrity");
  st.BindAll(row.FileID, row.Checksum, row.MD5, row.Path, row.Integrity);
  if (auto r = st.Run(); !r) return r;
  return s.WriteBack();
}

Result<int64_t> CacheIndex::UpsertMediaRows(const std::vector<MediaRow>& rows) {
  if (conn_.Missing() || rows.empty()) return int64_t{0};
  auto s = conn_.Lock();
  int64_t written = 0;
  {
    sql::Tx tx(s.Conn());
    if (tx.BeginError()) return Fail(*tx.BeginError());
    // The upsert leaves an identical row alone, so a list that is already
    // indexed costs no write and no write-back.
    sql::Stmt st(s.Conn(),
                 "INSERT INTO media_cache (file_id, checksum, md5, path, integrity) VALUES (?1, ?2, ?3, ?4, ?5) "
                 "ON CONFLICT (file_id) DO UPDATE SET checksum = excluded.checksum, md5 = excluded.md5, "
                 "path = excluded.path, integrity = excluded.integrity "
                 "WHERE checksum IS NOT excluded.checksum OR md5 IS NOT excluded.md5 "
                 "OR path IS NOT excluded.path OR integrity IS NOT excluded.integrity");
    if (st.PrepareError()) return Fail(*st.PrepareError());
    for (const MediaRow& row : rows) {
      st.Reset();
      st.BindAll(row.FileID, row.Checksum, row.MD5, row.Path, row.Integrity);
      if (auto r = st.Run(); !r) return Fail(r.error());
      written += s.Conn().Changes();
    }
    if (written == 0) return written;
    if (auto r = tx.Commit(); !r) return Fail(r.error());
  }
  if (auto r = s.WriteBack(); !r) return Fail(r.error());
  return written;
}

std::optional<MediaRow> CacheIndex::GetMedia(int64_t fileID) {
  if (conn_.Missing()) return std::nullopt;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), "SELECT file_id, checksum, md5, path, integrity FROM media_cache WHERE file_id = ?1");
  st.Bind(1, fileID);
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  MediaRow m;
  if (!sql::readInto(st, 0, m.FileID, m.Checksum, m.MD5, m.Path, m.Integrity)) return std::nullopt;
  return m;
}

Result<> CacheIndex::DeleteMedia(int64_t fileID) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), "DELETE FROM media_cache WHERE file_id = ?1");
  st.Bind(1, fileID);
  return s.RunAndWriteBack(st);
}

std::vector<MediaRow> CacheIndex::ListMedia() {
  std::vector<MediaRow> out;
  if (conn_.Missing()) return out;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), "SELECT file_id, checksum, md5, path, integrity FROM media_cache ORDER BY file_id");
  for (;;) {
    auto row = st.Step();
    if (!row || !*row) break;
    MediaRow m;
    if (sql::readInto(st, 0, m.FileID, m.Checksum, m.MD5, m.Path, m.Integrity)) out.push_back(std::move(m));
  }
  return out;
}

Result<> CacheIndex::UpsertTTS(std::string_view hash, std::string_view md5, std::string_view path,
                            std::string_view integrity) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
               "INSERT INTO tts_cache (hash, md5, path, integrity) VALUES (?1, ?2, ?3, ?4) "
               "ON CONFLICT (hash) DO UPDATE SET md5 = excluded.md5, path = excluded.path, "
               "integrity = excluded.integrity");
  st.BindAll(hash, md5, path, integrity);
  if (auto r = st.Run(); !r) return r;
  return s.WriteBack();
}

std::optional<TTSRow> CacheIndex::GetTTS(std::string_view hash) {
  if (conn_.Missing()) return std::nullopt;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), "SELECT md5, path, integrity FROM tts_cache WHERE hash = ?1");
  st.Bind(1, hash);
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  TTSRow t;
  if (!sql::readInto(st, 0, t.MD5, t.Path, t.Integrity)) return std::nullopt;
  return t;
}

Result<> CacheIndex::DeleteTTS(std::string_view hash) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), "DELETE FROM tts_cache WHERE hash = ?1");
  st.Bind(1, hash);
  return s.RunAndWriteBack(st);
}

}  // namespace radio
