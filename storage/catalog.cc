#include "storage/catalog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <openssl/crypto.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/unicode.h"
#include "storage/radio_db.h"

namespace radio {
namespace {

constexpr std::string_view kExt = ".qvr";

struct DirEntry {
  std::string name;
  bool isDir = false;
  bool isLink = false;
};

// The entries of a folder in name order, without "." and "..". Whether an
// entry is a folder is decided without following symbolic links. On failure
// `err` holds the errno.
std::optional<std::vector<DirEntry>> listDir(const std::string& dir, int* err = nullptr) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (err != nullptr) *err = errno;
    return std::nullopt;
  }
  std::vector<DirEntry> out;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    bool isLink = e->d_type == DT_LNK;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat((dir + "/" + name).c_str(), &st) == 0) {
        isDir = S_ISDIR(st.st_mode);
        isLink = S_ISLNK(st.st_mode);
      }
    }
    out.push_back({std::move(name), isDir, isLink});
    errno = 0;
  }
  int readErr = errno;
  ::closedir(d);
  if (readErr != 0) {
    if (err != nullptr) *err = readErr;
    return std::nullopt;
  }
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// A folder name read as a decimal number: leading blanks and a sign are
// allowed and text after the digits is ignored. None without digits or when
// the number does not fit.
std::optional<int64_t> leadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, s[i] - '0', &v)) return std::nullopt;
  }
  return neg ? -v : v;
}

// A media ID text that is exactly a positive decimal number.
std::optional<int64_t> positiveID(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) return std::nullopt;
  }
  if (v <= 0) return std::nullopt;
  return v;
}

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string storedName(std::string_view checksum) {
  return std::string(checksum.empty() ? "nocheck" : checksum) + std::string(kExt);
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentDir(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A folder that is not there (or is no folder) lists nothing; any other
// failure (no descriptor free, an I/O error) says nothing about what it
// holds.
bool folderAbsent(int err) { return err == ENOENT || err == ENOTDIR; }

// Whether a failed check proves the container gone or bad, so that deleting
// it loses nothing.
bool failureProvesFileBad(const Error& e) { return containerProvenBad(e) || e.Is(ErrorCode::NotFound); }

// Which file a path names now (device and inode); none when it names none.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

Catalog::Catalog(std::string folder, const ContainerKey& master, std::shared_ptr<RadioDB> db)
    : dir_(std::move(folder)), master_(master), rdb_(std::move(db)) {}

Catalog::~Catalog() { OPENSSL_cleanse(master_.data(), master_.size()); }

std::unique_ptr<Catalog> NewCatalog(const std::string& folder, const ContainerKey& master,
                                    std::shared_ptr<RadioDB> db) {
  (void)MakeDirs(folder);
  auto c = std::make_unique<Catalog>(folder, master, std::move(db));
  c->Reload();
  return c;
}

std::optional<std::string> Catalog::pathFor(int64_t mediaID, std::string_view checksum) const {
  // The checksum comes from the server and becomes a file name: only a
  // plain one (letters, digits, "_", "-") may.
  if (!checksum.empty() && !isSafeChecksum(normalizeChecksum(checksum))) return std::nullopt;
  return dir_ + "/" + std::to_string(mediaID) + "/" + storedName(checksum);
}

void Catalog::reloadLocked() {
  listLocked();
  indexLocked();
}

void Catalog::listLocked() {
  int err = 0;
  auto top = listDir(dir_, &err);
  // A transient failure keeps the list as it was: emptying it would leave
  // the shop silent until the next download.
  if (!top && !folderAbsent(err)) {
    Logf("catalog", "list {}: {}", dir_, std::strerror(err));
    walk_ = std::make_shared<catalogWalk>();
    return;
  }
  auto walk = std::make_shared<catalogWalk>();
  walk->complete_ = true;
  gen_.fetch_add(1, std::memory_order_acq_rel);
  std::vector<cachedTrack> old = std::move(music_);
  music_.clear();
  walk_ = walk;
  if (!top) return;
  // One read of the index for the whole walk: a lookup per folder costs a
  // statement per cached file, every time the list is rebuilt.
  std::unordered_map<int64_t, MediaRow> rows;
  if (rdb_) {
    for (MediaRow& row : rdb_->Caches().ListMedia()) {
      const int64_t id = row.FileID;
      rows.emplace(id, std::move(row));
    }
  }
  for (const DirEntry& sub : *top) {
    if (sub.isLink) walk->unseen_.insert(sub.name);
    if (!sub.isDir) continue;
    auto id = leadingInt(sub.name);
    if (!id || *id <= 0) continue;
    const std::string subPath = dir_ + "/" + sub.name;
    auto files = listDir(subPath, &err);
    if (!files) {
      if (!folderAbsent(err)) {
        walk->unseen_.insert(sub.name);
        for (const cachedTrack& t : old)
          if (parentDir(t.Path) == subPath) music_.push_back(t);
      }
      continue;
    }
    auto& seen = walk->folders_[sub.name];
    for (const DirEntry& f : *files) {
      // What a link points to is for the disk to say.
      if (f.isLink) walk->unseen_.insert(sub.name);
      seen.insert(f.name);
    }
    std::optional<std::string> expected;
    std::string checksum, md5;
    if (auto row = rows.find(*id); row != rows.end()) {
      expected = storedName(row->second.Checksum);
      checksum = row->second.Checksum;
      md5 = row->second.MD5;
    }
    for (const DirEntry& f : *files) {
      if (f.isDir || !endsWith(f.name, kExt)) continue;
      if (expected && !EqualFold(f.name, *expected)) continue;
      cachedTrack t;
      t.ID = *id;
      t.Filename = f.name;
      t.Path = subPath + "/" + f.name;
      t.Checksum = checksum.empty() ? f.name.substr(0, f.name.size() - kExt.size()) : checksum;
      t.MD5 = md5;
      t.Identity.mediaID = *id;
      music_.push_back(std::move(t));
    }
  }
}

void Catalog::Reload() {
  std::lock_guard lock(mu_);
  reloadLocked();
}

int Catalog::Count() {
  std::lock_guard lock(mu_);
  return static_cast<int>(music_.size());
}

bool Catalog::HasID(std::string_view mediaID) {
  std::lock_guard lock(mu_);
  return ids_.contains(std::string(mediaID));
}

void Catalog::indexLocked() {
  ids_.clear();
  for (const cachedTrack& t : music_) ids_.insert(std::to_string(t.ID));
}

bool Catalog::Has(int64_t mediaID, std::string_view checksum) {
  auto path = pathFor(mediaID, checksum);
  if (!path) return false;
  struct stat st {};
  return ::stat(path->c_str(), &st) == 0;
}

bool Catalog::Has(const catalogWalk& walk, int64_t mediaID, std::string_view checksum) {
  if (!pathFor(mediaID, checksum)) return false;
  if (auto seen = walk.Holds(std::to_string(mediaID), storedName(checksum))) return *seen;
  return Has(mediaID, checksum);
}

std::shared_ptr<const catalogWalk> Catalog::LastWalk() {
  std::lock_guard lock(mu_);
  return walk_;
}

std::optional<bool> catalogWalk::Holds(const std::string& folder, const std::string& name) const {
  if (!complete_ || unseen_.contains(folder)) return std::nullopt;
  auto it = folders_.find(folder);
  return it != folders_.end() && it->second.contains(name);
}

std::string Catalog::FileStamp(std::string_view mediaID) {
  std::string path;
  {
    std::lock_guard lock(mu_);
    for (const cachedTrack& t : music_) {
      if (std::to_string(t.ID) == mediaID) {
        path = t.Path;
        break;
      }
    }
  }
  if (path.empty()) return {};
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fmt::format("{}:{}", path, errno == ENOENT ? "absent" : "unknown");
  return fmt::format("{}:{}:{}:{}:{}.{}:{}.{}", path, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

std::vector<cachedTrack> Catalog::List() {
  std::lock_guard lock(mu_);
  return music_;
}

Result<> Catalog::Publish(int64_t fileID, std::string_view /*kind*/, std::string_view /*fileName*/,
                          std::string_view checksum, const containerIdentity& identity,
                          ByteReader& input, std::string_view expectedMD5) {
  // Folders of IDs below 1 are never listed: a file stored there would be
  // reported as published yet never played.
  if (fileID <= 0) return Failf("media id inválido: {}", fileID);
  auto path = pathFor(fileID, checksum);
  if (!path) return Failf("checksum inválido para nome de ficheiro: {}", checksum);
  if (auto r = MakeDirs(parentDir(*path)); !r) return r;
  if (auto r = writeContainer(*path, input, master_, expectedMD5, identity, kMediaContainerLimit); !r) {
    return r;
  }
  if (rdb_) {
    MediaRow row;
    row.FileID = fileID;
    row.Checksum = std::string(checksum);
    row.MD5 = std::string(expectedMD5);
    row.Path = *path;
    row.Integrity = "valid";
    if (auto r = rdb_->Caches().UpsertMedia(row); !r) {
      // Unrecorded, the new file would be hidden behind the older row and
      // the download would count as done and never be repeated. Take it
      // away and report the failure, so the next run fetches it again.
      ::unlink(path->c_str());
      Reload();
      return Wrap("index media", r.error());
    }
  }
  removeOtherVersions(fileID, *path);
  Reload();
  return {};
}

void Catalog::removeOtherVersions(int64_t mediaID, const std::string& keptPath) {
  const std::string folder = dir_ + "/" + std::to_string(mediaID);
  if (parentDir(keptPath) != folder) return;
  const std::string kept = baseName(keptPath);
  auto files = listDir(folder);
  if (!files) return;
  for (const DirEntry& f : *files) {
    if (f.isDir || !endsWith(f.name, kExt) || EqualFold(f.name, kept)) continue;
    ::unlink((folder + "/" + f.name).c_str());
  }
}

std::string Catalog::expectedMD5(int64_t mediaID) {
  if (rdb_) {
    if (auto row = rdb_->Caches().GetMedia(mediaID)) return row->MD5;
  }
  std::lock_guard lock(mu_);
  for (const cachedTrack& t : music_) {
    if (t.ID == mediaID) return t.MD5;
  }
  return {};
}

Result<OpenedMedia> Catalog::OpenAndVerify(std::string_view mediaID) {
  std::optional<cachedTrack> entry;
  {
    std::lock_guard lock(mu_);
    for (const cachedTrack& t : music_) {
      if (std::to_string(t.ID) == mediaID) {
        entry = t;
        break;
      }
    }
  }
  if (!entry) return Failf("media {} not cached", mediaID);
  std::string expected = expectedMD5(entry->ID);
  if (expected.empty()) expected = entry->MD5;
  // Only a file proven bad is deleted; one that could not be read now
  // stays for a later try.
  if (auto v = verifyContainer(entry->Path, master_, expected); !v) {
    if (failureProvesFileBad(v.error())) Remove(mediaID, entry->Path);
    return Fail(v.error());
  }
  auto c = openContainer(entry->Path, master_);
  if (!c) {
    if (failureProvesFileBad(c.error())) Remove(mediaID, entry->Path);
    return Fail(c.error());
  }
  return OpenedMedia{std::make_unique<containerReader>(std::move(*c)), entry->Filename};
}

void Catalog::dropFailed(std::string_view mediaID, const std::string& path) {
  ::unlink(path.c_str());
  if (!rdb_) return;
  auto id = positiveID(mediaID);
  if (!id) return;
  auto row = rdb_->Caches().GetMedia(*id);
  if (row && EqualFold(storedName(row->Checksum), baseName(path))) {
    // The current version is gone: forget it and every other copy, so the
    // next download run fetches the media again.
    if (auto r = rdb_->Caches().DeleteMedia(*id); !r) Logf("catalog", "forget media {}: {}", *id, r.error());
    removeOtherVersions(*id, path);
  }
}

void Catalog::Remove(std::string_view mediaID, const std::string& path) {
  dropFailed(mediaID, path);
  std::lock_guard lock(mu_);
  reloadLocked();
  std::erase_if(music_, [&](const cachedTrack& t) { return t.Path == path; });
  indexLocked();
}

ScanResult Catalog::Scan(const Context& ctx) {
  std::vector<cachedTrack> list = List();
  ScanResult out;
  for (const cachedTrack& t : list) {
    if (scanPace_) scanPace_(ctx, t);
    if (ctx.Done()) break;
    // The file as it was when its check began: the downloader may put a
    // fresh copy of the same version at the same path meanwhile (after the
    // player dropped a bad one), and that copy must not go for the old
    // one's fault.
    const auto checked = fileIdentity(t.Path);
    auto v = verifyContainer(t.Path, master_, expectedMD5(t.ID));
    if (!v && !failureProvesFileBad(v.error())) {
      Logf("cache scan", "keep {} {}: {}", t.ID, t.Path, v.error());
    } else if (!v && checked && fileIdentity(t.Path).value_or(*checked) != *checked) {
      Logf("cache scan", "keep {} {}: replaced while checked", t.ID, t.Path);
    } else if (!v) {
      Logf("cache scan", "drop {} {}: {}", t.ID, t.Path, v.error());
      dropFailed(std::to_string(t.ID), t.Path);
      ++out.removed;
    } else {
      ++out.valid;
    }
  }
  Reload();
  return out;
}

}  // namespace radio
