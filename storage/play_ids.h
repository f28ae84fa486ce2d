#pragma once

// Play-log ids never come back. The server keeps play rows by id, so an id
// once handed out must never be handed out again for another play, also when
// radio.db is lost and the database restarts from an older image or empty.
// A small mark beside radio.db holds an id that no row has passed: it is
// moved ahead in steps before a row would pass it, so it costs one write per
// step of plays, and a start that cannot trust the database's own count
// (healed, or its working copy lost with the power) numbers on above it.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace radio {

// How far the mark runs ahead of the rows.
inline constexpr int64_t kPlayIDStep = 1000;

// The mark, or none when it is missing or unreadable.
std::optional<int64_t> readPlayIDMark(const std::string& path);
// Replaces the mark durably (flushed before it returns).
Result<> writePlayIDMark(const std::string& path, int64_t mark);
// The id the numbering must stay above after a start that could not trust
// the database's count: the mark; without one, the time in milliseconds,
// which is above every id of an install that numbered from 1 and, while the
// clock moves forward, above every id numbered on from an earlier such
// floor (far fewer than one play a millisecond).
int64_t playIDFloor(std::optional<int64_t> mark, const Time& now);

}  // namespace radio
