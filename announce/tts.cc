#include "announce/tts.h"

#include <sys/stat.h>

#include <boost/url/parse.hpp>

#include "internal/base/unicode.h"
#include "serverlink/radio_sync.h"
#include "serverlink/relay_net.h"
#include "serverlink/store_failure.h"
#include "storage/digest.h"

namespace radio {

namespace {

class sessionSynthRemote : public synthRemote {
public:
  explicit sessionSynthRemote(std::shared_ptr<RadioSync> sync) : sync_(std::move(sync)) {}
  Result<synthAudio> SynthCall(const Context& ctx, std::string_view speech, std::string_view voiceId,
                               std::string_view modelId) override {
    return sync_->SynthCall(ctx, speech, voiceId, modelId);
  }

private:
  std::shared_ptr<RadioSync> sync_;
};

std::string_view asText(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

bool httpURLWithHost(std::string_view url) {
  auto u = boost::urls::parse_uri(url);
  if (!u) return false;
  const std::string scheme = std::string(u->scheme());
  return (scheme == "http" || scheme == "https") && !u->encoded_host().empty();
}

std::shared_ptr<synthRemote> sessionSynth(std::shared_ptr<RadioSync> sync) {
  return std::make_shared<sessionSynthRemote>(std::move(sync));
}

std::string hashOf(std::string_view speech, std::string_view voice, std::string_view model) {
  std::string joined;
  joined.reserve(speech.size() + voice.size() + model.size() + 2);
  joined.append(speech).append("|").append(voice).append("|").append(model);
  return sha256Hex(joined);
}

bool ttsOfflineForced(std::string_view folder) {
  if (TrimSpace(folder).empty()) return false;
  const std::string path = std::string(folder) + "/" + std::string(kTTSOfflineMarker);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

TTS::TTS(std::shared_ptr<RadioDB> rdb, std::string dir, ContainerKey master, httpClient client)
    : rdb_(std::move(rdb)), dir_(std::move(dir)), master_(master), client_(std::move(client)) {}

std::shared_ptr<TTS> NewTTS(std::shared_ptr<RadioDB> rdb, std::string dir, ContainerKey master) {
  // The download's own 45 s bound is set per request.
  return std::make_shared<TTS>(std::move(rdb), std::move(dir), master, netClient(Duration{0}));
}

void TTS::SetRemote(std::shared_ptr<synthRemote> remote) {
  std::lock_guard lock(mu_);
  remote_ = std::move(remote);
}

std::string TTS::pathFor(std::string_view key) const { return dir_ + "/" + std::string(key) + ".qvr"; }

Result<ttsAudio> TTS::GetServer(std::string_view speech, std::string_view voice, std::string_view model) {
  std::string key = hashOf(speech, voice, model);
  if (auto hit = readVerified(key)) return ttsAudio{std::move(*hit), key, ""};
  return fetchRemote(key, speech, voice, model);
}

std::pair<std::string, bool> TTS::Cached(std::string_view speech, std::string_view voice, std::string_view model) {
  std::string key = hashOf(speech, voice, model);
  bool hit = readVerified(key).has_value();
  return {key, hit};
}

std::optional<std::vector<uint8_t>> TTS::readVerified(std::string_view key) {
  std::string path = pathFor(key);
  std::string expected;
  if (rdb_) {
    if (auto row = rdb_->Caches().GetTTS(key)) {
      if (row->Integrity != "valid") return std::nullopt;
      path = row->Path;
      expected = row->MD5;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!verifyContainer(path, master_, expected)) {
    ::unlink(path.c_str());
    // A row left behind would only point at nothing: the next synthesis
    // writes a new one.
    if (rdb_) noteStored(nullptr, "speech cache row removal", rdb_->Caches().DeleteTTS(key));
    return std::nullopt;
  }
  auto opened = openContainer(path, master_);
  if (!opened) return std::nullopt;
  std::unique_ptr<mediaContainer> c = std::move(*opened);
  std::vector<uint8_t> audio(static_cast<size_t>(c->Size()));
  ReadResult r = c->ReadAt(audio, 0);
  IgnoreError(c->Close());  // read-only: nothing to lose
  if (r.count == 0 || (r.error && !r.eof)) return std::nullopt;
  audio.resize(r.count);
  return audio;
}

Result<ttsAudio> TTS::fetchRemote(std::string_view key, std::string_view speech, std::string_view voice,
                                  std::string_view model) {
  std::shared_ptr<synthRemote> remote;
  {
    std::lock_guard lock(mu_);
    remote = remote_;
  }
  if (!remote) return Fail("sem ligação WSS para gerar voz");
  // The session bounds the wait for the server's answer.
  auto synth = remote->SynthCall(Context::Background(), speech, voice, model);
  if (!synth) return Fail(synth.error());
  auto audio = downloadTTS(synth->URL);
  if (!audio) return Fail(audio.error());
  if (auto stored = storeAudio(key, *audio, synth->Checksum, synth->URL); !stored) return Fail(stored.error());
  return ttsAudio{std::move(*audio), std::string(key), synth->URL};
}

Result<std::vector<uint8_t>> TTS::downloadTTS(std::string_view url) {
  if (!httpURLWithHost(url)) return Fail("url TTS inválida");
  auto [ctx, cancel] = WithTimeout(Context::Background(), kTTSDownloadLimit);
  struct cancelOnExit {
    CancelFunc f;
    ~cancelOnExit() { f(); }
  } guard{cancel};
  auto resp = client_.Get(ctx, url);
  if (!resp) return Fail(resp.error());
  if ((*resp)->Status >= 300) return Failf("tts http {}", (*resp)->StatusText);
  (*resp)->SetLimit(kTTSMaxBytes + 1);
  auto body = (*resp)->ReadAll();
  if (!body) return Fail(body.error());
  if (static_cast<int64_t>(body->size()) > kTTSMaxBytes) return Fail("tts demasiado grande");
  return std::vector<uint8_t>(body->begin(), body->end());
}

Result<> TTS::storeAudio(std::string_view key, const std::vector<uint8_t>& audio, std::string_view expectedMD5,
                         std::string_view source) {
  const std::string sum = md5Hex(asText(audio));
  // Exact: the server sends lower-case hexadecimal, anything else is wrong.
  if (!expectedMD5.empty() && expectedMD5 != sum) return Fail("checksum TTS inválido");
  const bool wav = audio.size() >= 4 && asText(audio).starts_with("RIFF");
  const std::string name = std::string(key) + (wav ? ".wav" : ".mp3");
  const std::string path = pathFor(key);
  BytesReader in(asText(audio));
  if (auto w = writeContainer(path, in, master_, sum, identityFromFile(0, key, name, source), kTTSMaxBytes); !w) {
    return w;
  }
  // The container alone is enough: later reads find it by its path.
  if (rdb_) noteStored(nullptr, "speech cache row", rdb_->Caches().UpsertTTS(key, sum, path, "valid"));
  return {};
}

}  // namespace radio
