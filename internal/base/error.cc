#include "internal/base/error.h"

namespace radio {

std::string_view Error::Code() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (!e->code_.empty()) return e->code_;
  }
  return {};
}

const Error& Error::Root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

bool Error::Is(std::string_view code) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->code_ == code) return true;
  }
  return false;
}

Error Error::Wrap(std::string_view step) const {
  Error out;
  out.text_.reserve(step.size() + 2 + text_.size());
  out.text_.append(step).append(": ").append(text_);
  out.cause_ = std::make_shared<const Error>(*this);
  return out;
}

Error Error::WithCode(std::string code) const {
  Error out = *this;
  out.code_ = std::move(code);
  return out;
}

}  // namespace radio
