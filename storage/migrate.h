#pragma once

#include <string>

#include "storage/keys.h"

namespace radio {

class RadioDB;

// Carries an older install's data over into today's forms at start-up:
// containers under the legacy media key are re-keyed, plain speech files
// become speech containers, the legacy scheduling state and server payloads
// move into the database. Each source goes once it has been carried over;
// one that fails stays and is tried again at the next start. Reports nothing:
// nothing here may stop the radio from starting.
void migrateInstall(const std::string& root, const std::string& identityDir, const std::string& stateDir,
                    const Key& key, RadioDB* db);

void migrateMediaKey(const std::string& identityDir, const std::string& stateDir, const Key& key,
                     RadioDB* db);
void migrateTTSCache(const std::string& stateDir, const Key& key, RadioDB* db);
void migrateJSONState(const std::string& stateDir, RadioDB* db);

}  // namespace radio
