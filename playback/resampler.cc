#include "playback/resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace radio {
namespace {

class resampler : public SampleSource {
public:
  resampler(soxr_t s, std::shared_ptr<SampleSource> src, double ratio)
      : s_(s), src_(std::move(src)), ratio_(ratio) {}
  ~resampler() override { soxr_delete(s_); }

  std::optional<Error> Err() override {
    if (err_) return err_;
    return src_->Err();
  }

  Pulled Pull(std::span<Frame> out) override {
    if (ended_) return {0, false};
    size_t filled = 0;
    while (filled < out.size()) {
      size_t idone = 0, odone = 0;
      double* dst = out[filled].data();
      size_t room = out.size() - filled;
      soxr_error_t e = nullptr;
      if (inPos_ < in_.size()) {
        e = soxr_process(s_, in_[inPos_].data(), in_.size() - inPos_, &idone, dst, room, &odone);
      } else if (!srcEnded_) {
        // Enough input for the rest of this buffer, and a little over.
        size_t want = static_cast<size_t>(std::ceil(static_cast<double>(room) * ratio_)) + 64;
        in_.resize(want);
        inPos_ = 0;
        Pulled p = src_->Pull(in_);
        in_.resize(p.frames);
        if (!p.more) srcEnded_ = true;
        if (p.frames == 0 && p.more) break;  // nothing yet: give what we have
        continue;
      } else {
        e = soxr_process(s_, nullptr, 0, nullptr, dst, room, &odone);
        if (e == nullptr && odone == 0) {
          ended_ = true;
          return {filled, false};
        }
      }
      if (e != nullptr) {
        err_ = Error(std::string("resample: ") + e);
        ended_ = true;
        return {filled, false};
      }
      inPos_ += idone;
      filled += odone;
    }
    return {filled, true};
  }

private:
  soxr_t s_;
  std::shared_ptr<SampleSource> src_;
  double ratio_;
  std::vector<Frame> in_;
  size_t inPos_ = 0;
  bool srcEnded_ = false;
  bool ended_ = false;
  std::optional<Error> err_;
};

}  // namespace

Result<std::shared_ptr<SampleSource>> NewResampler(std::shared_ptr<SampleSource> src, int fromRate,
                                                   int toRate, int quality) {
  if (!src) return Fail("resample: no source");
  if (fromRate <= 0 || toRate <= 0) return Failf("resample: bad rates {} to {}", fromRate, toRate);
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  soxr_quality_spec_t q = soxr_quality_spec(static_cast<unsigned long>(quality), 0);
  soxr_error_t e = nullptr;
  soxr_t s = soxr_create(fromRate, toRate, 2, &e, &io, &q, nullptr);
  if (e != nullptr || s == nullptr) {
    if (s != nullptr) soxr_delete(s);
    return Fail(std::string("resample: ") + (e ? e : "cannot create converter"));
  }
  return std::make_shared<resampler>(s, std::move(src),
                                     static_cast<double>(fromRate) / static_cast<double>(toRate));
}

}  // namespace radio
