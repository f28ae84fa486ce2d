#include <sndfile.h>

#include <algorithm>
#include <vector>

#include "playback/decoders.h"

namespace radio {
namespace {

struct wavInput {
  std::unique_ptr<ByteSource> src;
  sf_count_t pos = 0;
  std::optional<Error> err;
};

sf_count_t vioLength(void* h) { return static_cast<wavInput*>(h)->src->Size(); }

sf_count_t vioSeek(sf_count_t off, int whence, void* h) {
  auto* in = static_cast<wavInput*>(h);
  sf_count_t base = whence == SEEK_CUR ? in->pos : whence == SEEK_END ? in->src->Size() : 0;
  if (base + off < 0) return -1;
  in->pos = base + off;
  return in->pos;
}

sf_count_t vioRead(void* buf, sf_count_t n, void* h) {
  auto* in = static_cast<wavInput*>(h);
  if (n <= 0) return 0;
  auto r = in->src->ReadAt(std::span(static_cast<uint8_t*>(buf), static_cast<size_t>(n)), in->pos);
  if (!r) {
    // libsndfile takes a short read as the end of the data; the error is
    // kept so the stream reports it.
    in->err = r.error();
    return 0;
  }
  in->pos += static_cast<sf_count_t>(*r);
  return static_cast<sf_count_t>(*r);
}

sf_count_t vioWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t vioTell(void* h) { return static_cast<wavInput*>(h)->pos; }

class wavDecoder : public Decoder {
public:
  wavDecoder(SNDFILE* sf, std::unique_ptr<wavInput> in, const SF_INFO& info)
      : sf_(sf), in_(std::move(in)), info_(info) {}
  ~wavDecoder() override {
    sf_close(sf_);
    (void)in_->src->Close();
  }

  int SampleRate() const override { return info_.samplerate; }
  int64_t Length() const override { return info_.frames; }
  std::optional<Error> Err() override { return err_; }

  Pulled Pull(std::span<Frame> out) override {
    if (ended_) return {0, false};
    size_t ch = static_cast<size_t>(info_.channels);
    sf_count_t got = 0;
    if (ch == 2) {
      got = sf_readf_double(sf_, out.data()->data(), static_cast<sf_count_t>(out.size()));
    } else {
      scratch_.resize(out.size() * ch);
      got = sf_readf_double(sf_, scratch_.data(), static_cast<sf_count_t>(out.size()));
      for (sf_count_t i = 0; i < got; ++i) {
        const double* f = &scratch_[static_cast<size_t>(i) * ch];
        out[static_cast<size_t>(i)] = {f[0], ch == 1 ? f[0] : f[1]};
      }
    }
    if (got < 0) got = 0;
    if (static_cast<size_t>(got) < out.size()) {
      // libsndfile reads whole requests unless the data ran out or broke.
      if (in_->err) {
        err_ = in_->err->Wrap("wav decode");
      } else if (sf_error(sf_) != SF_ERR_NO_ERROR) {
        err_ = Error(std::string("wav decode: ") + sf_strerror(sf_));
      }
      ended_ = true;
      return {static_cast<size_t>(got), false};
    }
    return {static_cast<size_t>(got), true};
  }

private:
  SNDFILE* sf_;
  std::unique_ptr<wavInput> in_;
  SF_INFO info_;
  bool ended_ = false;
  std::optional<Error> err_;
  std::vector<double> scratch_;
};

SF_VIRTUAL_IO vio{vioLength, vioSeek, vioRead, vioWrite, vioTell};

}  // namespace

Result<std::unique_ptr<Decoder>> NewWAVDecoder(std::unique_ptr<ByteSource> src) {
  auto in = std::make_unique<wavInput>();
  in->src = std::move(src);
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&vio, SFM_READ, &info, in.get());
  if (sf == nullptr || info.samplerate <= 0 || info.channels <= 0) {
    std::string text = in->err ? in->err->Text() : sf_strerror(sf);
    if (sf != nullptr) {
      sf_close(sf);
      text = "no audio format";
    }
    (void)in->src->Close();
    return Fail(Error("wav decode: " + text));
  }
  // Decoded samples stay in the nominal range whatever the file's format.
  sf_command(sf, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  return std::make_unique<wavDecoder>(sf, std::move(in), info);
}

}  // namespace radio
