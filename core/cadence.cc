#include "core/cadence.h"

#include <algorithm>

#include "internal/base/unicode.h"

namespace core {

namespace {

constexpr std::string_view kDefaultPattern = "MMCCCMMCC";

// i modulo n, never negative; n > 0.
int64_t norm(int64_t i, int64_t n) {
  int64_t r = i % n;
  return r < 0 ? r + n : r;
}

}  // namespace

CadencePolicy CadenceFromPattern(std::string_view pattern) {
  CadencePolicy p;
  for (size_t i = 0; i < pattern.size();) {
    radio::Rune r = radio::DecodeRune(pattern, i);
    i += static_cast<size_t>(std::max(r.size, 1));
    switch (r.c) {
      case U'C': case U'c': case U'S': case U's':
        p.Slots.push_back(SlotCommercial);
        break;
      case U'M': case U'm':
        p.Slots.push_back(SlotMusic);
        break;
      default:
        break;
    }
  }
  if (p.Slots.empty()) return CadenceFromPattern(kDefaultPattern);
  return p;
}

CadencePolicy DefaultCadence() { return CadenceFromPattern(kDefaultPattern); }

std::string CadencePolicy::Pattern() const {
  std::string out;
  for (CadenceSlot s : Slots) out.push_back(s == SlotMusic ? 'M' : 'C');
  return out;
}

CadenceSlot CadencePolicy::SlotAt(const CadenceState& state, const Time& now,
                                  const CommercialWindow& window) const {
  int64_t n = static_cast<int64_t>(Slots.size());
  if (!window.Contains(now) || n == 0) return SlotMusic;
  return Slots[static_cast<size_t>(norm(state.SlotIndex, n))];
}

CadenceState CadencePolicy::AdvanceAfterStart(const CadenceState& state, bool advance) const {
  int64_t n = static_cast<int64_t>(Slots.size());
  if (!advance || n == 0) return state;
  int64_t next = (norm(state.SlotIndex, n) + 1) % n;
  if (next == 0) return CadenceState{0, 0};
  return CadenceState{next, state.ExpandedCommercialsUsed};
}

CadenceState CadencePolicy::AdvanceAfterExpansion(const CadenceState& state) const {
  CadenceState s = AdvanceAfterStart(state, true);
  // The count wraps rather than overflowing on a doctored stored value.
  if (s.SlotIndex != 0) {
    s.ExpandedCommercialsUsed = static_cast<int64_t>(static_cast<uint64_t>(s.ExpandedCommercialsUsed) + 1);
  }
  return s;
}

CadenceState CadencePolicy::Reconcile(const CadenceState& state) const {
  int64_t n = static_cast<int64_t>(Slots.size());
  if (n == 0) return CadenceState{0, 0};
  return CadenceState{norm(state.SlotIndex, n), std::clamp<int64_t>(state.ExpandedCommercialsUsed, 0, 1)};
}

}  // namespace core
