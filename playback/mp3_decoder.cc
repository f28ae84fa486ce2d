#include <mpg123.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "playback/decoders.h"

namespace radio {
namespace {

// The byte stream as libmpg123 sees it: POSIX-like read and lseek.
struct mp3Input {
  std::unique_ptr<ByteSource> src;
  int64_t pos = 0;
  std::optional<Error> err;
};

mpg123_ssize_t readInput(void* h, void* buf, size_t n) {
  auto* in = static_cast<mp3Input*>(h);
  auto r = in->src->ReadAt(std::span(static_cast<uint8_t*>(buf), n), in->pos);
  if (!r) {
    in->err = r.error();
    return -1;
  }
  in->pos += static_cast<int64_t>(*r);
  return static_cast<mpg123_ssize_t>(*r);
}

off_t seekInput(void* h, off_t off, int whence) {
  auto* in = static_cast<mp3Input*>(h);
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = in->pos; break;
    case SEEK_END: base = in->src->Size(); break;
    default: return -1;
  }
  if (base + off < 0) return -1;
  in->pos = base + off;
  return static_cast<off_t>(in->pos);
}

class mp3Decoder : public Decoder {
public:
  mp3Decoder(mpg123_handle* mh, std::unique_ptr<mp3Input> in, int rate, int64_t length)
      : mh_(mh), in_(std::move(in)), rate_(rate), length_(length) {}
  ~mp3Decoder() override {
    mpg123_close(mh_);
    mpg123_delete(mh_);
    (void)in_->src->Close();
  }

  int SampleRate() const override { return rate_; }
  int64_t Length() const override { return length_; }
  std::optional<Error> Err() override { return err_; }

  Pulled Pull(std::span<Frame> out) override {
    if (ended_) return {0, false};
    scratch_.resize(out.size() * 2);
    size_t filled = 0;
    while (filled < out.size()) {
      size_t want = (out.size() - filled) * 2 * sizeof(float);
      size_t got = 0;
      int rc = mpg123_read(mh_, reinterpret_cast<unsigned char*>(scratch_.data()), want, &got);
      size_t frames = got / (2 * sizeof(float));
      for (size_t i = 0; i < frames; ++i) {
        out[filled + i] = {scratch_[2 * i], scratch_[2 * i + 1]};
      }
      filled += frames;
      // libmpg123 may take a failed read for the end of the data, or
      // retry it: either way the stream is broken there and must not pass
      // for one played to its end.
      if (in_->err) {
        err_ = in_->err->Wrap("mp3 decode");
        ended_ = true;
        return {filled, false};
      }
      if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) {
        if (got == 0 && rc == MPG123_OK) break;  // nothing now; never spin here
        continue;
      }
      if (rc != MPG123_DONE) err_ = Error(std::string("mp3 decode: ") + mpg123_strerror(mh_));
      ended_ = true;
      return {filled, false};
    }
    return {filled, true};
  }

private:
  mpg123_handle* mh_;
  std::unique_ptr<mp3Input> in_;
  int rate_;
  int64_t length_;
  bool ended_ = false;
  std::optional<Error> err_;
  std::vector<float> scratch_;
};

}  // namespace

Result<std::unique_ptr<Decoder>> NewMP3Decoder(std::unique_ptr<ByteSource> src) {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });

  auto in = std::make_unique<mp3Input>();
  in->src = std::move(src);
  auto failClose = [&](std::string text) -> std::unexpected<Error> {
    (void)in->src->Close();
    return Fail(Error("mp3 decode: " + text));
  };

  int rc = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &rc);
  if (mh == nullptr) return failClose(mpg123_plain_strerror(rc));
  auto failDelete = [&](std::string text) {
    if (in->err) text = in->err->Text();
    mpg123_close(mh);
    mpg123_delete(mh);
    return failClose(std::move(text));
  };

  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  // Every rate, always stereo float: libmpg123 duplicates a mono channel.
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t nrates = 0;
  mpg123_rates(&rates, &nrates);
  for (size_t i = 0; i < nrates; ++i) mpg123_format(mh, rates[i], MPG123_STEREO, MPG123_ENC_FLOAT_32);

  if (mpg123_replace_reader_handle(mh, readInput, seekInput, nullptr) != MPG123_OK ||
      mpg123_open_handle(mh, in.get()) != MPG123_OK) {
    return failDelete(mpg123_strerror(mh));
  }
  long rate = 0;
  int channels = 0, encoding = 0;
  rc = mpg123_getformat(mh, &rate, &channels, &encoding);
  if (rc != MPG123_OK) {
    return failDelete(rc == MPG123_DONE ? std::string("no audio frames") : mpg123_strerror(mh));
  }
  if (rate <= 0 || channels != 2 || encoding != MPG123_ENC_FLOAT_32) {
    return failDelete("unsupported output format");
  }
  off_t length = mpg123_length(mh);
  if (length < 0) length = 0;
  return std::make_unique<mp3Decoder>(mh, std::move(in), static_cast<int>(rate),
                                      static_cast<int64_t>(length));
}

}  // namespace radio
