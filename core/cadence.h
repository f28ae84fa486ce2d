#pragma once

// The repeating pattern of music and commercial slots and the position in it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"

namespace core {

enum class CadenceSlot : int64_t { SlotMusic = 0, SlotCommercial = 1 };
inline constexpr CadenceSlot SlotMusic = CadenceSlot::SlotMusic;
inline constexpr CadenceSlot SlotCommercial = CadenceSlot::SlotCommercial;

struct CadenceState {
  int64_t SlotIndex = 0;
  int64_t ExpandedCommercialsUsed = 0;

  friend bool operator==(const CadenceState&, const CadenceState&) = default;
};

struct CadencePolicy {
  std::vector<CadenceSlot> Slots;

  std::string Pattern() const;
  CadenceSlot SlotAt(const CadenceState& state, const Time& now, const CommercialWindow& window) const;
  CadenceState AdvanceAfterStart(const CadenceState& state, bool advance) const;
  CadenceState AdvanceAfterExpansion(const CadenceState& state) const;
  CadenceState Reconcile(const CadenceState& state) const;

  friend bool operator==(const CadencePolicy&, const CadencePolicy&) = default;
};

CadencePolicy CadenceFromPattern(std::string_view pattern);
CadencePolicy DefaultCadence();

}  // namespace core
