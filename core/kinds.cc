#include "core/model.h"

#include <algorithm>

#include "internal/base/unicode.h"

namespace core {

namespace {

std::string enumText(int64_t v, std::initializer_list<const char*> texts) {
  if (v < 0 || static_cast<uint64_t>(v) >= texts.size()) return "UNKNOWN";
  return texts.begin()[v];
}

}  // namespace

std::string String(SelectionSource v) {
  return enumText(static_cast<int64_t>(v),
                  {"EXACT_TIME", "MUSIC_TEMPLATE", "COMMERCIAL_CYCLE", "COMMERCIAL_TEMPLATE"});
}

std::string String(CommercialReason v) {
  return enumText(static_cast<int64_t>(v),
                  {"DISTRIBUTED_QUOTA", "DAILY_QUOTA", "CYCLIC", "CYCLIC_BLOCK_FALLBACK"});
}

std::string String(PlaybackOutcome v) {
  return enumText(static_cast<int64_t>(v),
                  {"COMPLETED", "FAILED", "INTERRUPTED", "CANCELLED", "SKIPPED", "MISSED"});
}

bool IsQuota(CommercialReason v) {
  return v == CommercialReason::DistributedQuota || v == CommercialReason::DailyQuota;
}

bool IsCyclic(CommercialReason v) {
  return v == CommercialReason::Cyclic || v == CommercialReason::CyclicBlockFallback;
}

std::string NormalizeKind(std::string_view kind) {
  // Kinds are nearly always short ASCII words without surrounding space;
  // those need no Unicode tables and give the same result.
  bool plain = !kind.empty() && static_cast<unsigned char>(kind.front()) > 0x20 &&
               static_cast<unsigned char>(kind.back()) > 0x20 &&
               std::ranges::all_of(kind, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string out;
  if (plain) {
    out.assign(kind);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    out = radio::LowerSimple(radio::TrimSpace(kind));
  }
  for (char& c : out) {
    if (c == '-' || c == ' ') c = '_';
  }
  return out;
}

namespace {

// Whether the normalized kind is one of the words, without building the
// normalized text for the plain short kinds that nearly every media has.
bool kindIn(std::string_view kind, std::initializer_list<std::string_view> words) {
  constexpr size_t kShort = 24;
  bool plain = !kind.empty() && kind.size() <= kShort && static_cast<unsigned char>(kind.front()) > 0x20 &&
               static_cast<unsigned char>(kind.back()) > 0x20 &&
               std::ranges::all_of(kind, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!plain) {
    std::string k = NormalizeKind(kind);
    return std::ranges::find(words, std::string_view(k)) != words.end();
  }
  char buf[kShort];
  for (size_t i = 0; i < kind.size(); ++i) {
    char c = kind[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-' || c == ' ') c = '_';
    buf[i] = c;
  }
  std::string_view k(buf, kind.size());
  return std::ranges::find(words, k) != words.end();
}

}  // namespace

bool IsMusic(std::string_view kind) { return kindIn(kind, {"music", "musica", "musical"}); }

bool IsCommercial(std::string_view kind) { return kindIn(kind, {"spot", "comercial", "audioads"}); }

bool IsNormalSpot(std::string_view kind) { return kindIn(kind, {"spot", "comercial"}); }

bool IsEvent(std::string_view kind) { return kindIn(kind, {"event", "live_trigger"}); }

bool IsJingle(const MediaSchedule& media) {
  return radio::LowerSimple(media.Filename).find("jingle") != std::string::npos;
}

bool JingleTooSoon(const Time& last, const Time& now) {
  if (last.IsZero() || now.IsZero() || last.After(now)) return false;
  return now.Sub(last) < std::chrono::minutes(12);
}

bool JingleOverdue(const Time& last, const Time& now) {
  if (now.IsZero()) return false;
  if (last.IsZero() || last.After(now)) return true;
  return now.Sub(last) >= std::chrono::minutes(15);
}

}  // namespace core
