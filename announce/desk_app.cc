#include "announce/desk_app.h"

#include <filesystem>
#include <system_error>

#include "announce/desk_layout.h"
#include "announce/usb_log.h"
#include "serverlink/data_payload.h"
#include "serverlink/relay_net.h"
#include "serverlink/store_failure.h"

namespace radio {

namespace {

constexpr std::string_view kSnapshotEndpoint = "deskAppUI";

void makeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // a missing folder shows when a file is written
  std::filesystem::permissions(path, std::filesystem::perms(0755), ec);
}

}  // namespace

DeskApp::DeskApp(std::string dir, const ContainerKey& master, std::shared_ptr<RadioDB> rdb, std::string uid,
                 deskOptions opts)
    : dir_(std::move(dir)),
      master_(master),
      rdb_(std::move(rdb)),
      uid_(std::move(uid)),
      client_(opts.client ? *opts.client : netClient(kDeskFetchTimeout)) {
  makeFolder(dir_ + "/buttons");
  makeFolder(dir_ + "/chime");
}

DeskApp::~DeskApp() {
  std::vector<run> runs;
  {
    std::lock_guard<std::mutex> lock(runsMu_);
    runs.swap(runs_);
  }
  for (auto& r : runs) r.cancel();
  for (auto& r : runs) {
    if (r.thread.joinable()) r.thread.join();
  }
}

std::shared_ptr<DeskApp> NewDeskApp(std::string dir, const ContainerKey& master, std::shared_ptr<RadioDB> rdb,
                                    std::string uid, deskOptions opts) {
  auto d = std::make_shared<DeskApp>(std::move(dir), master, std::move(rdb), std::move(uid), std::move(opts));
  d->restore();
  return d;
}

void DeskApp::restore() {
  if (!rdb_) return;
  auto row = rdb_->Server().GetSnapshot(kSnapshotEndpoint);
  if (!row || !snapshotBelongsTo(row->UID, row->Payload, uid_)) return;
  auto ui = parseDeskAppUI(row->Payload);
  if (!ui) return;
  // Desk requests wait for a live push on a connection.
  ui->DeskRequests = false;
  std::vector<HidTrigger> triggers;
  size_t buttons = 0;
  DeskLists lists;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ui_ = std::move(*ui);
    markReadyLocked();
    triggers = ui_.HidTriggers;
    buttons = buttonsOf(ui_).size();
    lists = ui_.Lists.value_or(DeskLists{});
  }
  // The server's lists may have taken up values learnt since; a failure
  // only leaves duplicates for the page to show.
  noteStored(nullptr, "desk learnt lists", rdb_->Learned().ReconcileLearnedLists(lists));
  usbLog("snapshot buttons={} hidTriggers={} {}", buttons, triggers.size(), formatHidTriggers(triggers));
}

Result<> DeskApp::Apply(const Context& ctx, std::string_view payload) {
  auto parsed = parseDeskAppUI(payload);
  if (!parsed) return Fail(parsed.error());
  std::vector<HidTrigger> triggers;
  size_t buttons = 0;
  DeskLists lists;
  {
    std::lock_guard<std::mutex> lock(mu_);
    DeskAppUI previous = std::move(ui_);
    ui_ = std::move(*parsed);
    pruneLocked(previous);
    markReadyLocked();
    triggers = ui_.HidTriggers;
    buttons = buttonsOf(ui_).size();
    lists = ui_.Lists.value_or(DeskLists{});
  }
  if (rdb_) {
    // The model is applied whatever the database says; the snapshot only
    // spares the next start an empty panel.
    noteStored(nullptr, "desk snapshot", rdb_->Server().PutSnapshot(kSnapshotEndpoint, "", payload, uid_));
    noteStored(nullptr, "desk learnt lists", rdb_->Learned().ReconcileLearnedLists(lists));
  }
  fire();
  usbLog("overlay buttons={} hidTriggers={} {}", buttons, triggers.size(), formatHidTriggers(triggers));
  startRun(ctx);
  return {};
}

void DeskApp::WaitRuns() {
  std::vector<run> runs;
  {
    std::lock_guard<std::mutex> lock(runsMu_);
    runs.swap(runs_);
  }
  for (auto& r : runs) {
    if (r.thread.joinable()) r.thread.join();
  }
}

void DeskApp::startRun(const Context& ctx) {
  auto [runCtx, cancel] = WithCancel(ctx);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(runsMu_);
  // Reap the runs that have ended so the list stays short.
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
  runs_.push_back(run{std::jthread([this, runCtx, done] {
                        downloadAll(runCtx);
                        done->store(true);
                      }),
                      cancel, done});
}

void DeskApp::pruneLocked(const DeskAppUI& previous) {
  std::map<std::string, std::string> keep;
  for (const DeskAppButton& b : buttonsOf(ui_)) keep["b:" + b.ID] = b.Checksum;
  if (!ui_.Chime.ID.empty()) keep["c:" + ui_.Chime.ID] = ui_.Chime.Checksum;
  auto wanted = [&](const std::string& key) {
    auto it = keep.find(key);
    return it == keep.end() ? std::string() : it->second;
  };
  for (const DeskAppButton& b : buttonsOf(previous)) {
    if (wanted("b:" + b.ID) != b.Checksum) removeFolder(buttonDir(b.ID), dir_ + "/buttons");
  }
  if (!previous.Chime.ID.empty() && wanted("c:" + previous.Chime.ID) != previous.Chime.Checksum) {
    removeFolder(chimeDir(previous.Chime.ID), dir_ + "/chime");
  }
}

void DeskApp::removeFolder(const std::string& path, const std::string& parent) const {
  // Whatever the id held, a removal never reaches beyond one entry of its
  // folder.
  if (!directlyInside(path, parent)) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // a folder left behind is removed with the next change
}

void DeskApp::markReadyLocked() {
  if (!ui_.Buttons) return;
  for (DeskAppButton& b : *ui_.Buttons) {
    b.Ready = false;
    b.Failed = false;
    for (const DeskAppClip& c : buttonClips(b)) {
      if (fileOK(clipPath(b.ID, c))) {
        b.Ready = true;
        break;
      }
    }
  }
}

void DeskApp::setButton(std::string_view buttonID, bool ready, bool failed) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ui_.Buttons) {
      for (DeskAppButton& b : *ui_.Buttons) {
        if (b.ID != buttonID) continue;
        b.Ready = ready;
        b.Failed = failed;
      }
    }
  }
  fire();
}

std::vector<DeskAppClip> DeskApp::readyClips(const DeskAppButton& b) const {
  std::vector<DeskAppClip> out;
  for (DeskAppClip& c : buttonClips(b)) {
    if (fileOK(clipPath(b.ID, c))) out.push_back(std::move(c));
  }
  return out;
}

std::string DeskApp::buttonDir(std::string_view buttonID) const { return dir_ + "/buttons/" + safeID(buttonID); }

std::string DeskApp::clipPath(std::string_view buttonID, const DeskAppClip& clip) const {
  return buttonDir(buttonID) + "/" + clipFileName(clip.Checksum);
}

std::string DeskApp::chimeDir(std::string_view chimeID) const { return dir_ + "/chime/" + safeID(chimeID); }

std::string DeskApp::chimePath(const DeskAppAsset& chime) const {
  return chimeDir(chime.ID) + "/" + clipFileName(chime.Checksum);
}

}  // namespace radio
