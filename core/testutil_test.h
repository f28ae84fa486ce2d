#pragma once

// Shared helpers of the engine's tests.

#include <gtest/gtest.h>

#include "core/model.h"
#include "internal/base/time.h"

namespace core::testutil {

inline radio::Zone SaoPaulo() {
  auto z = radio::LoadZone("America/Sao_Paulo");
  EXPECT_TRUE(z.has_value());
  return z.value_or(radio::Zone::UTC());
}

inline radio::Zone Minus3() { return radio::Zone::Fixed(-3 * 3600); }

inline Time At(const radio::Zone& z, int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ns = 0) {
  return Time::Date(y, mo, d, h, mi, s, ns, z);
}

inline EligibilityContext Ctx(Time now, bool trusted = true, CommercialWindow w = DefaultCommercialWindow()) {
  return EligibilityContext{now, w, trusted};
}

inline MediaSchedule Media(std::string id, std::string kind, std::string start = "", std::string end = "") {
  MediaSchedule m;
  m.ID = std::move(id);
  m.Kind = std::move(kind);
  m.AllowTimeStart = std::move(start);
  m.AllowTimeEnd = std::move(end);
  return m;
}

}  // namespace core::testutil
