#include "serverlink/download_progress.h"

#include "internal/base/unicode.h"

namespace radio {

nlohmann::ordered_json toJSON(const dlSnap& s) {
  nlohmann::ordered_json j;
  j["active"] = s.Active;
  j["done"] = s.Done;
  j["total"] = s.Total;
  j["fail"] = s.Fail;
  j["remain"] = s.Remain;
  j["name"] = s.Name;
  j["bytes"] = s.Bytes;
  j["speed"] = s.Speed;
  j["etaSec"] = s.ETASec;
  j["radioDone"] = s.RadioDone;
  j["radioTotal"] = s.RadioTotal;
  j["deskDone"] = s.DeskDone;
  j["deskTotal"] = s.DeskTotal;
  return j;
}

void dlProgress::begin(int64_t files) {
  std::lock_guard lock(mu_);
  active_ = files > 0;
  done_ = 0;
  total_ = files;
  fail_ = 0;
  name_.clear();
  nBytes_ = 0;
  started_ = now_();
}

void dlProgress::file(std::string_view name) {
  std::lock_guard lock(mu_);
  name_ = name;
}

void dlProgress::addBytes(int64_t n) {
  if (n <= 0) return;
  std::lock_guard lock(mu_);
  nBytes_ += n;
}

void dlProgress::finishFile(bool ok) {
  std::lock_guard lock(mu_);
  ++done_;
  if (!ok) ++fail_;
  name_.clear();
}

void dlProgress::end() {
  std::lock_guard lock(mu_);
  active_ = false;
  name_.clear();
}

dlSnap dlProgress::snap() const {
  std::lock_guard lock(mu_);
  dlSnap s;
  s.Active = active_;
  s.Done = done_;
  s.Total = total_;
  s.Fail = fail_;
  s.Name = name_;
  s.Bytes = nBytes_;
  s.Remain = done_ < total_ ? total_ - done_ : 0;
  if (active_ && started_) {
    double elapsed = std::chrono::duration<double>(now_() - *started_).count();
    if (elapsed > 0.2 && nBytes_ > 0) {
      s.Speed = static_cast<double>(nBytes_) / elapsed;
      if (s.Remain > 0 && done_ > 0) s.ETASec = elapsed / static_cast<double>(done_) * static_cast<double>(s.Remain);
    }
  }
  return s;
}

dlSnap mergeDL(const dlSnap& radio, const dlSnap& desk) {
  dlSnap m;
  m.Active = radio.Active || desk.Active;
  m.Done = radio.Done + desk.Done;
  m.Total = radio.Total + desk.Total;
  m.Fail = radio.Fail + desk.Fail;
  m.Bytes = radio.Bytes + desk.Bytes;
  if (radio.Active) m.Name = radio.Name;
  if (desk.Active && m.Name.empty()) m.Name = desk.Name;
  if (radio.Active) m.Speed += radio.Speed;
  if (desk.Active) m.Speed += desk.Speed;
  m.Remain = m.Done < m.Total ? m.Total - m.Done : 0;
  if (m.Speed > 0 && m.Remain > 0 && m.Done > 0) {
    if (radio.Active && desk.Active) {
      m.ETASec = std::max(radio.ETASec, desk.ETASec);
    } else if (radio.Active) {
      m.ETASec = radio.ETASec;
    } else if (desk.Active) {
      m.ETASec = desk.ETASec;
    }
  }
  return m;
}

dlSnap composeCacheSync(const dlSnap& radioInv, const dlSnap& deskInv, const dlSnap& radioLive,
                        const dlSnap& deskLive) {
  dlSnap m = mergeDL(radioLive, deskLive);
  dlSnap s;
  s.Done = radioInv.Done + deskInv.Done;
  s.Total = radioInv.Total + deskInv.Total;
  s.Fail = m.Fail;
  s.Name = m.Name;
  s.Bytes = m.Bytes;
  s.Speed = m.Speed;
  s.ETASec = m.ETASec;
  s.RadioDone = radioInv.Done;
  s.RadioTotal = radioInv.Total;
  s.DeskDone = deskInv.Done;
  s.DeskTotal = deskInv.Total;
  if (s.Done < s.Total) s.Remain = s.Total - s.Done;
  if (s.Total == 0 && m.Total > 0) {
    s.Done = m.Done;
    s.Total = m.Total;
    s.Remain = m.Remain;
  }
  s.Active = m.Active || s.Remain > 0;
  return s;
}

bool isCacheableKind(std::string_view kind) {
  std::string k = LowerSimple(TrimSpace(kind));
  return k.empty() || k == "spot" || k == "event" || k == "music" || k == "musica" || k == "musical" ||
         k == "audioads" || k == "comercial" || k == "live_trigger";
}

bool takesPart(const ServerMediaFile& f) { return f.ID > 0 && !f.URL.empty() && isCacheableKind(f.Kind); }

ReadResult countReader::Read(std::span<uint8_t> buffer) {
  ReadResult r = r_.Read(buffer);
  if (r.count > 0 && fn_) fn_(static_cast<int64_t>(r.count));
  return r;
}

}  // namespace radio
