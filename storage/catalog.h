#pragma once

// The radio's library of downloaded media on disk: one media container per
// media file, under <folder>/<media ID>/<checksum>.qvr ("nocheck.qvr" for a
// file without a checksum). The list of containers is always rebuilt from
// the folders and the database's media_cache rows, which name the current
// version of each media ID and the MD5 its plaintext must have.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "storage/container.h"

namespace radio {

class RadioDB;

// One listed container.
struct cachedTrack {
  int64_t ID = 0;         // from the sub-folder's name
  std::string Kind;       // not filled by the catalog
  std::string Filename;   // the container's file name
  std::string Path;       // its full path
  std::string Checksum;   // the row's checksum, else the file name without ".qvr"
  std::string MD5;        // the row's MD5, else empty
  containerIdentity Identity;  // media ID = ID, no fingerprint
};

// A verified container opened for playing, and its file name.
struct OpenedMedia {
  std::unique_ptr<containerReader> reader;
  std::string name;
};

struct ScanResult {
  int valid = 0;
  int removed = 0;
};

// What one walk of the catalog's folders found: the entry names of every
// media folder. It answers for thousands of files at the cost of that one
// walk instead of a stat each, and knows nothing of what changed on disk
// after it; what it could not see (a folder that failed to list, a link)
// it leaves to the disk.
class catalogWalk {
public:
  // Whether the walk saw `name` in the media folder `folder`; none when
  // only the disk can tell.
  std::optional<bool> Holds(const std::string& folder, const std::string& name) const;

private:
  friend class Catalog;
  bool complete_ = false;  // the top folder was listed, or is absent
  std::unordered_map<std::string, std::unordered_set<std::string>> folders_;
  std::unordered_set<std::string> unseen_;  // folder names left to the disk
};

// Threads: every public method is safe from any task: the player task
// (HasID, Count, OpenAndVerify), the server link's session and download
// tasks (Has, pathFor, Publish, Reload, LastWalk), the page's workers and
// the start-up check (Scan), which runs on a task of its own beside the
// first plays. `mu_` guards the list and the last walk and is held only to
// count, search, copy or rebuild them; a rebuild reads media_cache rows
// under it, so `mu_` comes before the database's lock. Checks, container
// writes and deletions run without it, on the caller's thread: the scan and
// the player may check the same file at once (each reads it on its own
// descriptor), and either may delete a file proven bad that the other has
// open (the open descriptor keeps reading what it had).
class Catalog {
public:
  // `db` may be null: the catalog then lists every container on disk.
  Catalog(std::string folder, const ContainerKey& master, std::shared_ptr<RadioDB> db);
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Verifies every container listed when it starts; the ones proven bad
  // are deleted, with their index row when it names them, and logged.
  // Stops between two files once `ctx` ends: the files not reached stay
  // as they are (the player checks each file it opens anyway). A file
  // replaced while it was checked (a new download of the same version) is
  // left to its own check.
  ScanResult Scan(const Context& ctx = Context::Background());
  // Number of listed containers.
  int Count();
  // Whether a listed container has exactly this decimal ID text.
  bool HasID(std::string_view mediaID);
  // Whether the container of this version exists.
  bool Has(int64_t mediaID, std::string_view checksum);
  // The same question answered from a walk where it can tell, else from
  // the disk.
  bool Has(const catalogWalk& walk, int64_t mediaID, std::string_view checksum);
  // The last walk of the folders (every rebuild of the list makes one).
  std::shared_ptr<const catalogWalk> LastWalk();
  // Where this version is stored; none for a checksum that is not safe as a
  // file name.
  std::optional<std::string> pathFor(int64_t mediaID, std::string_view checksum) const;
  // Stores a downloaded file as the current version of its media ID, records
  // it in the index and deletes the older versions. On failure nothing in
  // the catalog has changed.
  Result<> Publish(int64_t fileID, std::string_view kind, std::string_view fileName,
                   std::string_view checksum, const containerIdentity& identity, ByteReader& input,
                   std::string_view expectedMD5);
  // Rebuilds the list from the folders and the index. A folder that cannot
  // be read now keeps what was listed from it.
  void Reload();
  // Verifies the container of this media ID and opens it for reading. A
  // container proven bad (authentication, MD5 or format) or gone is
  // deleted before the error is returned; after any other failure (a read
  // that failed now) it stays.
  Result<OpenedMedia> OpenAndVerify(std::string_view mediaID);
  // What identifies the listed file of this media ID as it is now on disk
  // (path, inode, size, times): a caller that saw it fail can tell whether
  // it has changed since. Empty when the ID is not listed.
  std::string FileStamp(std::string_view mediaID);
  // Deletes a container and stops listing it.
  void Remove(std::string_view mediaID, const std::string& path);

  // Grows each time the list is rebuilt (Publish, Reload, Remove, Scan), so
  // readers can keep figures derived from it until it changes.
  uint64_t Generation() const { return gen_.load(std::memory_order_acquire); }

  // A copy of the list, in rebuild order.
  std::vector<cachedTrack> List();
  const std::string& Folder() const { return dir_; }

private:
  friend struct CatalogTestPeer;
  // Rebuilds the list (listLocked) and the ID texts (indexLocked); mu_ held.
  void reloadLocked();
  void listLocked();
  void indexLocked();
  std::string expectedMD5(int64_t mediaID);
  void dropFailed(std::string_view mediaID, const std::string& path);
  void removeOtherVersions(int64_t mediaID, const std::string& keptPath);

  std::mutex mu_;
  const std::string dir_;
  ContainerKey master_;
  std::shared_ptr<RadioDB> rdb_;
  std::vector<cachedTrack> music_;  // guarded by mu_
  // The decimal text of every listed ID, so that asking for each media of
  // a programme costs the same whatever the size of the cache.
  std::unordered_set<std::string> ids_;  // guarded by mu_
  std::shared_ptr<const catalogWalk> walk_ = std::make_shared<catalogWalk>();  // guarded by mu_
  std::atomic<uint64_t> gen_{0};
  // Tests hold the scan here, on its own thread, before each file; set
  // before the scan starts.
  std::function<void(const Context&, const cachedTrack&)> scanPace_;
};

// Creates the folder (0755; a failure is ignored) and builds the list.
std::unique_ptr<Catalog> NewCatalog(const std::string& folder, const ContainerKey& master,
                                    std::shared_ptr<RadioDB> db);

}  // namespace radio
