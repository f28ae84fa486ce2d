#pragma once

// What the device keeps of the server: the last payload of each endpoint,
// the store it is bound to, the network logo, the server selection and the
// time of the last contact.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "storage/db_conn.h"

namespace radio {

// The store and network the device is bound to; all zero means unbound.
struct ServerIdentity {
  int64_t StoreID = 0;
  std::string StoreName;
  int64_t NetworkID = 0;
  std::string NetworkName;
  friend bool operator==(const ServerIdentity&, const ServerIdentity&) = default;
};

// The cached network logo, as the branding component records it.
struct BrandingRow {
  std::string SourceURL, SHA256, MD5, Path, NetworkName, Integrity;
  friend bool operator==(const BrandingRow&, const BrandingRow&) = default;
};

// The last accepted server payload of one endpoint and whom it was sent for.
struct SnapshotRow {
  std::string UID, Hash, Payload;
};

// Borrows the connection of its RadioDB. Safe from any thread. Identity and
// branding are owned by the device: loads find only rows written under its UID.
class ServerState {
public:
  explicit ServerState(DBConn& conn) : conn_(conn) {}

  // Snapshots of server payloads per endpoint. False when the same payload
  // (same hash) was already stored for the same owner.
  Result<bool> PutSnapshot(std::string_view endpoint, std::string_view hash, std::string_view payload,
                           std::string_view owner);
  std::optional<SnapshotRow> GetSnapshot(std::string_view endpoint);
  Result<> ClearSnapshots();

  // The server-selection state.
  Result<> SaveServerPush(std::string_view payload);
  std::optional<std::string> LoadServerPush();

  // The last server contact in Unix milliseconds (0 when none).
  Result<> SaveLastContact(int64_t atMs);
  int64_t LoadLastContact();

  Result<> SaveBranding(const BrandingRow& row);
  std::optional<BrandingRow> LoadBranding();
  Result<> SaveServerIdentity(const ServerIdentity& id);
  ServerIdentity LoadServerIdentity();

private:
  DBConn& conn_;
};

}  // namespace radio
