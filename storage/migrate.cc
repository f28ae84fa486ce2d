#include "storage/migrate.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/document.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "protocol/mediafile.h"
#include "storage/container.h"
#include "storage/digest.h"
#include "storage/radio_db.h"

namespace radio {

namespace fs = std::filesystem;

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The whole plaintext of a container, or the error that kept part of it
// from being read.
Result<std::string> readAll(mediaContainer& c) {
  std::string out(static_cast<size_t>(c.Size()), '\0');
  size_t got = 0;
  while (got < out.size()) {
    auto r = c.ReadAt(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()) + got, out.size() - got),
                      static_cast<int64_t>(got));
    got += r.count;
    if (r.error) return Fail(*r.error);
    if (r.eof || r.count == 0) break;
  }
  if (got != out.size()) return Fail(Error("unexpected EOF", ErrorCode::Invalid));
  return out;
}

int64_t folderID(const fs::path& file) {
  std::string name = file.parent_path().filename().string();
  int64_t id = 0;
  auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (ec != std::errc() || p != name.data() + name.size()) return 0;
  return id;
}

// Re-keys one container. False when it may still need the legacy key: it
// could not be read now or its rewrite failed. A container that fails its
// check under the legacy key (every one already under the program key, and
// every damaged one) is settled: the legacy key can do nothing for it.
bool migrateMediaFile(const fs::path& path, const Key& legacy, const Key& key, RadioDB* db) {
  std::string name = path.filename().string();
  auto opened = openContainer(path.string(), legacy);
  if (!opened) return containerProvenBad(opened.error());
  auto plain = readAll(**opened);
  IgnoreError((*opened)->Close());  // read-only: nothing of ours is lost
  if (!plain) return containerProvenBad(plain.error());

  int64_t id = folderID(path);
  std::string checksum = name.substr(0, name.size() - 4);
  std::string md5 = md5Hex(*plain);
  BytesReader in(*plain);
  auto w = writeContainer(path.string(), in, key, md5, identityFromFile(id, checksum, name, ""),
                          kMediaContainerLimit);
  if (!w) {
    LogPlain(fmt::format("migrate media {}: {}", path.string(), w.error().Text()));
    return false;
  }
  if (db != nullptr && id > 0) {
    auto r = db->Caches().UpsertMedia(
        MediaRow{.FileID = id, .Checksum = checksum, .MD5 = md5, .Path = path.string(), .Integrity = "valid"});
    if (!r) LogPlain(fmt::format("migrate media {}: index: {}", path.string(), r.error().Text()));
  }
  return true;
}

}  // namespace

void migrateMediaKey(const std::string& identityDir, const std::string& stateDir, const Key& key,
                     RadioDB* db) {
  std::string keyPath = (fs::path(identityDir) / "media.key").string();
  auto raw = ReadFile(keyPath);
  if (!raw || raw->size() != key.size()) return;
  Key legacy{};
  std::copy(raw->begin(), raw->end(), legacy.begin());

  // The key goes only once nothing under it can still be carried over:
  // a container skipped now for want of it would be lost for good.
  int pending = 0;
  std::error_code ec;
  fs::path mediaDir = fs::path(stateDir) / "media";
  fs::recursive_directory_iterator it(mediaDir, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code typeErr;
    bool regular = it->is_regular_file(typeErr);
    if (typeErr) {
      ++pending;
      continue;
    }
    if (!regular || !endsWith(it->path().filename().string(), ".qvr")) continue;
    if (!migrateMediaFile(it->path(), legacy, key, db)) ++pending;
  }
  // A walk that could not start or was cut short by an unreadable folder
  // may have left containers behind.
  if (ec && ec != std::errc::no_such_file_or_directory) ++pending;
  std::fill(legacy.begin(), legacy.end(), 0);
  if (pending > 0) {
    LogPlain(fmt::format("media key kept: {} media containers to carry over at the next start", pending));
    return;
  }
  std::error_code rmErr;
  fs::remove(keyPath, rmErr);
  LogPlain("migrated media containers to exe key");
}

void migrateTTSCache(const std::string& stateDir, const Key& key, RadioDB* db) {
  fs::path cache = fs::path(stateDir) / "cache";
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(cache, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeErr;
    if (it->is_directory(typeErr)) continue;
    if (!endsWith(it->path().filename().string(), ".mp3")) continue;
    files.push_back(it->path());
  }
  if (ec) return;
  fs::path tts = fs::path(stateDir) / "tts";
  (void)MakeDirs(tts.string());
  std::sort(files.begin(), files.end());
  for (const auto& mp3 : files) {
    auto audio = ReadFile(mp3.string());
    if (!audio || audio->empty()) continue;
    std::string name = mp3.filename().string();
    std::string cacheKey = name.substr(0, name.size() - 4);
    std::string md5 = md5Hex(*audio);
    std::string target = (tts / (cacheKey + ".qvr")).string();
    BytesReader in(*audio);
    auto w = writeContainer(target, in, key, md5, identityFromFile(0, cacheKey, name, "tts://" + cacheKey),
                            kSpeechContainerLimit);
    if (!w) continue;
    // The old file goes only once the new one is indexed; otherwise the
    // next start migrates it again.
    if (db != nullptr) {
      if (auto r = db->Caches().UpsertTTS(cacheKey, md5, target, "valid"); !r) {
        LogPlain(fmt::format("migrate speech {}: index: {}", mp3.string(), r.error().Text()));
        continue;
      }
    }
    std::error_code rmErr;
    fs::remove(mp3, rmErr);
  }
}

void migrateJSONState(const std::string& stateDir, RadioDB* db) {
  if (db == nullptr) return;
  fs::path state(stateDir);
  std::string rotation = (state / "rotation.json").string();
  if (auto doc = ReadFile(rotation)) {
    if (auto st = core::DecodeCoreState(*doc)) {
      // The file goes only once its state is stored.
      if (auto r = db->Rotation().SaveRotation(*st); r) {
        std::error_code rmErr;
        fs::remove(rotation, rmErr);
      } else {
        LogPlain(fmt::format("migrate {}: {}", rotation, r.error().Text()));
      }
    }
  }
  static constexpr std::pair<const char*, const char*> kPayloads[] = {
      {"wss-config.json", "config"}, {"wss-playlist.json", "playlist"}, {"wss-files.json", "files"}};
  for (const auto& [file, endpoint] : kPayloads) {
    for (const fs::path& dir : {state / "logs", state}) {
      std::string path = (dir / file).string();
      auto bytes = ReadFile(path);
      if (!bytes || bytes->empty()) continue;
      if (auto r = db->Server().PutSnapshot(endpoint, md5Hex(*bytes), *bytes, payloadDeviceUID(*bytes)); !r) {
        LogPlain(fmt::format("migrate {}: {}", path, r.error().Text()));
        break;
      }
      std::error_code rmErr;
      fs::remove(path, rmErr);
      break;
    }
  }
}

void migrateInstall(const std::string& /*root*/, const std::string& identityDir, const std::string& stateDir,
                    const Key& key, RadioDB* db) {
  migrateMediaKey(identityDir, stateDir, key, db);
  migrateTTSCache(stateDir, key, db);
  migrateJSONState(stateDir, db);
}

}  // namespace radio
