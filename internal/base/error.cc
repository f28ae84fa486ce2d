#include "internal/base/error.h"

namespace radio {

std::string_view ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::None: return "";
    case ErrorCode::Invalid: return "invalid";
    case ErrorCode::NotFound: return "not_found";
    case ErrorCode::Unavailable: return "unavailable";
    case ErrorCode::Canceled: return "canceled";
    case ErrorCode::Deadline: return "deadline";
    case ErrorCode::Auth: return "auth";
    case ErrorCode::Busy: return "busy";
    case ErrorCode::RadioOff: return "radio_off";
    case ErrorCode::IO: return "io";
    case ErrorCode::Stopped: return "stopped";
    case ErrorCode::Exists: return "exists";
    case ErrorCode::Timeout: return "timeout";
    case ErrorCode::TooBig: return "too_big";
  }
  return "";
}

ErrorCode Error::Code() const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->code_ != ErrorCode::None) return e->code_;
  }
  return ErrorCode::None;
}

const Error& Error::Root() const {
  const Error* e = this;
  while (e->cause_) e = e->cause_.get();
  return *e;
}

bool Error::Is(ErrorCode code) const {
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

Error Error::WithCode(ErrorCode code) const {
  Error out = *this;
  out.code_ = code;
  return out;
}

}  // namespace radio
