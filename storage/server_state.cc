// Snapshots of server payloads and the single-row server tables.
#include "storage/server_state.h"

#include "internal/base/text.h"
#include "storage/db_rows.h"
#include "storage/radio_db.h"

namespace radio {


Result<bool> ServerState::PutSnapshot(std::string_view endpoint, std::string_view hash, std::string_view payload,
                                  std::string_view owner) {
  if (conn_.Missing()) return Fail("snapshot: no database");
  auto s = conn_.Lock();
  std::string who = UpperTrimASCII(owner);
  std::string storedHash, storedUID;
  {
    sql::Stmt st(s.Conn(), "SELECT hash, uid FROM snapshot WHERE endpoint = ?1");
    st.Bind(1, endpoint);
    auto row = st.Step();
    if (row && *row) {
      storedHash = st.Text(0);
      storedUID = st.Text(1);
    }
  }
  if (!hash.empty() && hash == storedHash && storedUID == who) return false;
  sql::Stmt st(s.Conn(),
               "INSERT INTO snapshot (endpoint, hash, payload, updated_at, uid) VALUES (?1, ?2, ?3, ?4, ?5) "
               "ON CONFLICT (endpoint) DO UPDATE SET hash = excluded.hash, payload = excluded.payload, "
               "updated_at = excluded.updated_at, uid = excluded.uid");
  st.Bind(1, endpoint).Bind(2, hash).BindBlob(3, payload).Bind(4, storedTime(LocalNow())).Bind(5, who);
  if (auto r = st.Run(); !r) return Fail(r.error());
  if (auto r = s.WriteBack(); !r) return std::unexpected(r.error());
  return true;
}

std::optional<SnapshotRow> ServerState::GetSnapshot(std::string_view endpoint) {
  if (conn_.Missing()) return std::nullopt;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), "SELECT uid, hash, payload FROM snapshot WHERE endpoint = ?1");
  st.Bind(1, endpoint);
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  SnapshotRow out;
  if (!sql::readInto(st, 0, out.UID, out.Hash, out.Payload)) return std::nullopt;
  return out;
}

Result<> ServerState::ClearSnapshots() {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  if (auto r = s.Conn().Exec("DELETE FROM snapshot"); !r) return r;
  return s.WriteBack();
}

Result<> ServerState::SaveServerPush(std::string_view payload) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
               "INSERT INTO server_push (id, payload) VALUES (1, ?1) "
               "ON CONFLICT (id) DO UPDATE SET payload = excluded.payload");
  st.BindBlob(1, payload);
  if (auto r = st.Run(); !r) return r;
  return s.WriteBack();
}

std::optional<std::string> ServerState::LoadServerPush() {
  if (conn_.Missing()) return std::nullopt;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), "SELECT payload FROM server_push WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  return sql::readText(st, 0);
}

Result<> ServerState::SaveLastContact(int64_t atMs) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
               "INSERT INTO server_contact (id, at_ms) VALUES (1, ?1) "
               "ON CONFLICT (id) DO UPDATE SET at_ms = excluded.at_ms");
  st.Bind(1, atMs);
  if (auto r = st.Run(); !r) return r;
  return s.WriteBack();
}

int64_t ServerState::LoadLastContact() {
  if (conn_.Missing()) return 0;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(), "SELECT at_ms FROM server_contact WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return 0;
  return sql::readInt(st, 0).value_or(0);
}

Result<> ServerState::SaveBranding(const BrandingRow& b) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
               "INSERT INTO branding (id, source_url, sha256, md5, path, network_name, integrity, uid) "
               "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (id) DO UPDATE SET "
               "source_url = excluded.source_url, sha256 = excluded.sha256, md5 = excluded.md5, "
               "path = excluded.path, network_name = excluded.network_name, "
               "integrity = excluded.integrity, uid = excluded.uid");
  st.BindAll(b.SourceURL, b.SHA256, b.MD5, b.Path, b.NetworkName, b.Integrity, s.DeviceUID());
  if (auto r = st.Run(); !r) return r;
  return s.WriteBack();
}

std::optional<BrandingRow> ServerState::LoadBranding() {
  if (conn_.Missing()) return std::nullopt;
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
               "SELECT source_url, sha256, md5, path, network_name, integrity, uid FROM branding WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return std::nullopt;
  BrandingRow b;
  std::string uid;
  if (!sql::readInto(st, 0, b.SourceURL, b.SHA256, b.MD5, b.Path, b.NetworkName, b.Integrity, uid)) {
    return std::nullopt;
  }
  if (!uidOwnedBy(uid, s.DeviceUID())) return std::nullopt;
  return b;
}

Result<> ServerState::SaveServerIdentity(const ServerIdentity& id) {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
               "INSERT INTO server_identity (id, store_id, store_name, network_id, network_name, uid) "
               "VALUES (1, ?1, ?2, ?3, ?4, ?5) ON CONFLICT (id) DO UPDATE SET "
               "store_id = excluded.store_id, store_name = excluded.store_name, "
               "network_id = excluded.network_id, network_name = excluded.network_name, uid = excluded.uid");
  st.BindAll(id.StoreID, id.StoreName, id.NetworkID, id.NetworkName, s.DeviceUID());
  if (auto r = st.Run(); !r) return r;
  return s.WriteBack();
}

ServerIdentity ServerState::LoadServerIdentity() {
  if (conn_.Missing()) return {};
  auto s = conn_.Lock();
  sql::Stmt st(s.Conn(),
               "SELECT store_id, store_name, network_id, network_name, uid FROM server_identity WHERE id = 1");
  auto row = st.Step();
  if (!row || !*row) return {};
  ServerIdentity id;
  std::string uid;
  if (!sql::readInto(st, 0, id.StoreID, id.StoreName, id.NetworkID, id.NetworkName, uid)) return {};
  if (!uidOwnedBy(uid, s.DeviceUID())) return {};
  return id;
}

}  // namespace radio
