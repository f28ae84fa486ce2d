#pragma once

// Shared helpers of the engine's tests: instants and contexts, and small
// programmes for the scenario tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cadence.h"
#include "core/model.h"
#include "core/template.h"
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

namespace core::fixture {

inline radio::Zone Store() { return testutil::Minus3(); }

inline Time At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return Time::Date(y, mo, d, h, mi, s, 0, Store());
}

using testutil::Ctx;

inline MediaSchedule Music(std::string id, std::vector<std::string> tags = {}) {
  MediaSchedule m;
  m.ID = std::move(id);
  m.Kind = "music";
  m.Filename = "track" + m.ID + ".mp3";
  m.Tags = std::move(tags);
  m.Priority = 2;
  m.DurationSec = 180;
  return m;
}

inline MediaSchedule Spot(std::string id, std::string filename, std::vector<std::string> tags = {},
                          int64_t required = 0) {
  MediaSchedule m;
  m.ID = std::move(id);
  m.Kind = "spot";
  m.Filename = std::move(filename);
  m.Tags = std::move(tags);
  m.RequiredPlays = required;
  m.Priority = 2;
  m.DurationSec = 30;
  return m;
}

inline TemplateSchedule Tmpl(std::string id, int64_t order, std::string kind, std::vector<std::string> tags = {}) {
  TemplateSchedule t;
  t.ID = std::move(id);
  t.Order = order;
  t.Kind = std::move(kind);
  t.Tags = std::move(tags);
  return t;
}

// One playlist with a music template and a commercial template.
inline std::vector<PlaylistSchedule> BasicPlaylists() {
  PlaylistSchedule p;
  p.ID = "p1";
  p.Active = true;
  p.Templates = {Tmpl("music", 1, "music"), Tmpl("spots", 2, "spot")};
  return {p};
}

}  // namespace core::fixture
