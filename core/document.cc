#include "core/document.h"

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/unicode.h"

namespace core {

namespace {

using OJ = nlohmann::ordered_json;
using J = nlohmann::json;
using radio::Result;

// ---- writing ----

OJ put(const Time& t);
OJ put(const std::string& s);
OJ put(const TemplateIdentity& v);
OJ put(const CadenceState& v);
OJ put(const PoolRotationRecord& v);
OJ put(const BurnRotationSnapshot& v);
OJ put(const CommercialCycleSnapshot& v);
OJ put(const PendingRetry& v);
OJ put(const ConsumedOccurrence& v);
OJ put(const PlayRecord& v);
OJ put(const PacingState& v);
OJ put(const RotationState& v);
OJ put(const QuotaRecord& v);
OJ put(const QuotaReservation& v);
OJ put(const ExactPlayCredit& v);

OJ put(const Time& t) { return radio::FormatRFC3339(t); }
OJ put(const std::string& s) { return s; }

template <class E>
  requires std::is_enum_v<E>
OJ put(E v) {
  return static_cast<int64_t>(v);
}

template <class T>
OJ put(const List<T>& list) {
  if (list.IsNil()) return nullptr;
  OJ a = OJ::array();
  for (const T& v : list) a.push_back(put(v));
  return a;
}

template <class T>
OJ put(const Table<T>& table) {
  if (table.IsNil()) return nullptr;
  OJ o = OJ::object();
  // std::map iterates in byte order of the keys.
  for (const auto& [k, v] : table) o[k] = put(v);
  return o;
}

template <class T>
OJ put(const std::optional<T>& v) {
  if (!v) return nullptr;
  return put(*v);
}

OJ put(const TemplateIdentity& v) {
  OJ o = OJ::object();
  o["PlaylistID"] = v.PlaylistID;
  o["TemplateID"] = v.TemplateID;
  return o;
}

OJ put(const CadenceState& v) {
  OJ o = OJ::object();
  o["SlotIndex"] = v.SlotIndex;
  o["ExpandedCommercialsUsed"] = v.ExpandedCommercialsUsed;
  return o;
}

OJ put(const PoolRotationRecord& v) {
  OJ key = OJ::object();
  key["Family"] = put(v.PoolKey.Family);
  key["SelectorTags"] = put(v.PoolKey.SelectorTags);
  OJ o = OJ::object();
  o["PoolKey"] = std::move(key);
  o["BurnedIDs"] = put(v.BurnedIDs);
  o["LastStartedID"] = v.LastStartedID;
  if (!v.RecentIDs.empty()) o["RecentIDs"] = put(v.RecentIDs);
  return o;
}

OJ put(const BurnRotationSnapshot& v) {
  OJ o = OJ::object();
  o["Records"] = put(v.Records);
  o["RandomSeed"] = v.RandomSeed;
  o["RandomCounter"] = v.RandomCounter;
  return o;
}

OJ put(const CommercialCycleSnapshot& v) {
  OJ o = OJ::object();
  o["ScheduleDate"] = put(v.ScheduleDate);
  o["PlannedMediaIDs"] = put(v.PlannedMediaIDs);
  o["Cursor"] = v.Cursor;
  o["ShuffleRound"] = v.ShuffleRound;
  return o;
}

OJ put(const PendingRetry& v) {
  OJ o = OJ::object();
  o["MediaID"] = v.MediaID;
  o["Reason"] = put(v.Reason);
  o["Cadence"] = put(v.Cadence);
  o["Block"] = put(v.Block);
  o["Families"] = put(v.Families);
  o["Cycle"] = put(v.Cycle);
  return o;
}

OJ put(const ConsumedOccurrence& v) {
  OJ key = OJ::object();
  key["Stable"] = v.Key.Stable;
  OJ o = OJ::object();
  o["Key"] = std::move(key);
  o["MediaID"] = v.MediaID;
  o["ScheduledAt"] = put(v.ScheduledAt);
  o["Outcome"] = put(v.Outcome);
  return o;
}

OJ put(const PlayRecord& v) {
  OJ o = OJ::object();
  o["Count"] = v.Count;
  o["Last"] = put(v.Last);
  return o;
}

OJ put(const PacingState& v) {
  OJ o = OJ::object();
  o["Date"] = put(v.Date);
  o["Plays"] = put(v.Plays);
  o["FirstSeen"] = put(v.FirstSeen);
  return o;
}

OJ put(const RotationState& v) {
  OJ o = OJ::object();
  o["NextTemplate"] = put(v.NextTemplate);
  o["CadencePattern"] = v.CadencePattern;
  o["Cadence"] = put(v.Cadence);
  o["LastMusicTags"] = put(v.LastMusicTags);
  o["BlockTags"] = put(v.BlockTags);
  o["BlockFamilies"] = put(v.BlockFamilies);
  o["Burn"] = put(v.Burn);
  o["Cycle"] = put(v.Cycle);
  o["PendingRetry"] = put(v.PendingRetry);
  OJ ledger = OJ::object();
  ledger["Consumed"] = put(v.ExactLedger.Consumed);
  o["ExactLedger"] = std::move(ledger);
  o["LastExactScan"] = put(v.LastExactScan);
  o["LastJingleAt"] = put(v.LastJingleAt);
  // No reservation survives a save and load.
  o["Active"] = nullptr;
  o["NextReservationID"] = v.NextReservationID;
  o["ConfirmedStarts"] = v.ConfirmedStarts;
  o["Pacing"] = put(v.Pacing);
  o["QuotaSpotsSinceFree"] = v.QuotaSpotsSinceFree;
  return o;
}

OJ put(const QuotaRecord& v) {
  OJ o = OJ::object();
  o["BusinessDate"] = put(v.BusinessDate);
  o["MediaID"] = v.MediaID;
  o["Completed"] = v.Completed;
  o["LastCompletedAt"] = put(v.LastCompletedAt);
  return o;
}

OJ put(const QuotaReservation& v) {
  OJ o = OJ::object();
  o["ID"] = v.ID;
  o["MediaID"] = v.MediaID;
  o["BusinessDate"] = put(v.BusinessDate);
  return o;
}

OJ put(const ExactPlayCredit& v) {
  OJ o = OJ::object();
  o["ID"] = v.ID;
  o["MediaID"] = v.MediaID;
  o["BusinessDate"] = put(v.BusinessDate);
  o["Delta"] = v.Delta;
  return o;
}

// ---- reading ----
// Each reader leaves its target alone for null, as the stored documents of
// earlier versions may hold null where a value is now expected.

Result<> get(const J& v, std::string& out);
Result<> get(const J& v, int64_t& out);
Result<> get(const J& v, Time& out);
Result<> get(const J& v, TemplateIdentity& out);
Result<> get(const J& v, CadenceState& out);
Result<> get(const J& v, RotationPoolKey& out);
Result<> get(const J& v, PoolRotationRecord& out);
Result<> get(const J& v, BurnRotationSnapshot& out);
Result<> get(const J& v, CommercialCycleSnapshot& out);
Result<> get(const J& v, PendingRetry& out);
Result<> get(const J& v, OccurrenceKey& out);
Result<> get(const J& v, ConsumedOccurrence& out);
Result<> get(const J& v, ExecutionLedger& out);
Result<> get(const J& v, PlayRecord& out);
Result<> get(const J& v, PacingState& out);
Result<> get(const J& v, RotationState& out);
Result<> get(const J& v, QuotaRecord& out);
Result<> get(const J& v, QuotaReservation& out);
Result<> get(const J& v, QuotaLedger& out);
Result<> get(const J& v, ExactPlayCredit& out);
Result<> get(const J& v, CoreState& out);
template <class T>
Result<> get(const J& v, List<T>& out);
template <class T>
Result<> get(const J& v, Table<T>& out);
template <class T>
Result<> get(const J& v, std::optional<T>& out);
template <class T>
Result<> field(const J& obj, std::string_view key, T& out);

Result<> get(const J& v, std::string& out) { return radio::json::Decode(v, out); }
Result<> get(const J& v, int64_t& out) { return radio::json::Decode(v, out); }

template <class E>
  requires std::is_enum_v<E>
Result<> get(const J& v, E& out) {
  int64_t raw = static_cast<int64_t>(out);
  if (auto r = radio::json::Decode(v, raw); !r) return r;
  out = static_cast<E>(raw);
  return {};
}

Result<> get(const J& v, Time& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return radio::Fail(radio::Error("cannot decode an instant from " + std::string(v.type_name()), "invalid"));
  auto t = radio::ParseRFC3339(v.get_ref<const std::string&>());
  if (!t) return radio::Fail(t.error());
  out = *t;
  return {};
}

template <class T>
Result<> get(const J& v, List<T>& out) {
  if (v.is_null()) {
    out = List<T>();
    return {};
  }
  if (!v.is_array()) return radio::Fail(radio::Error("cannot decode " + std::string(v.type_name()) + " into a list", "invalid"));
  List<T> items = List<T>::Emptied();
  for (const J& e : v) {
    T item{};
    if (auto r = get(e, item); !r) return r;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
Result<> get(const J& v, Table<T>& out) {
  if (v.is_null()) {
    out = Table<T>();
    return {};
  }
  if (!v.is_object()) return radio::Fail(radio::Error("cannot decode " + std::string(v.type_name()) + " into a table", "invalid"));
  Table<T> t = Table<T>::Made();
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    if (auto r = get(it.value(), item); !r) return r;
    t.insert_or_assign(it.key(), std::move(item));
  }
  out = std::move(t);
  return {};
}

Result<> requireObject(const J& v) {
  if (v.is_object()) return {};
  return radio::Fail(radio::Error("cannot decode " + std::string(v.type_name()) + " into a record", "invalid"));
}

template <class T>
Result<> get(const J& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T item{};
  if (auto r = get(v, item); !r) return r;
  out = std::move(item);
  return {};
}

// Reads the listed members of a record; stops at the first failure.
#define READ(obj, rec, name)                                       \
  if (auto r = field(obj, #name, (rec).name); !r) return r;

Result<> get(const J& v, TemplateIdentity& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, PlaylistID)
  READ(v, out, TemplateID)
  return {};
}

Result<> get(const J& v, CadenceState& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, SlotIndex)
  READ(v, out, ExpandedCommercialsUsed)
  return {};
}

Result<> get(const J& v, RotationPoolKey& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, Family)
  READ(v, out, SelectorTags)
  return {};
}

Result<> get(const J& v, PoolRotationRecord& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, PoolKey)
  READ(v, out, BurnedIDs)
  READ(v, out, LastStartedID)
  READ(v, out, RecentIDs)
  return {};
}

Result<> get(const J& v, BurnRotationSnapshot& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, Records)
  READ(v, out, RandomSeed)
  READ(v, out, RandomCounter)
  return {};
}

Result<> get(const J& v, CommercialCycleSnapshot& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, ScheduleDate)
  READ(v, out, PlannedMediaIDs)
  READ(v, out, Cursor)
  READ(v, out, ShuffleRound)
  return {};
}

Result<> get(const J& v, PendingRetry& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, MediaID)
  READ(v, out, Reason)
  READ(v, out, Cadence)
  READ(v, out, Block)
  READ(v, out, Families)
  READ(v, out, Cycle)
  return {};
}

Result<> get(const J& v, OccurrenceKey& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, Stable)
  return {};
}

Result<> get(const J& v, ConsumedOccurrence& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, Key)
  READ(v, out, MediaID)
  READ(v, out, ScheduledAt)
  READ(v, out, Outcome)
  return {};
}

Result<> get(const J& v, ExecutionLedger& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, Consumed)
  return {};
}

Result<> get(const J& v, PlayRecord& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, Count)
  READ(v, out, Last)
  return {};
}

Result<> get(const J& v, PacingState& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, Date)
  READ(v, out, Plays)
  READ(v, out, FirstSeen)
  return {};
}

Result<> get(const J& v, RotationState& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, NextTemplate)
  READ(v, out, CadencePattern)
  READ(v, out, Cadence)
  READ(v, out, LastMusicTags)
  READ(v, out, BlockTags)
  READ(v, out, BlockFamilies)
  READ(v, out, Burn)
  READ(v, out, Cycle)
  READ(v, out, PendingRetry)
  READ(v, out, ExactLedger)
  READ(v, out, LastExactScan)
  READ(v, out, LastJingleAt)
  READ(v, out, NextReservationID)
  READ(v, out, ConfirmedStarts)
  READ(v, out, Pacing)
  READ(v, out, QuotaSpotsSinceFree)
  // Whatever the document holds under Active, no reservation is restored.
  out.Active.reset();
  return {};
}

Result<> get(const J& v, QuotaRecord& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, BusinessDate)
  READ(v, out, MediaID)
  READ(v, out, Completed)
  READ(v, out, LastCompletedAt)
  return {};
}

Result<> get(const J& v, QuotaReservation& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, ID)
  READ(v, out, MediaID)
  READ(v, out, BusinessDate)
  return {};
}

Result<> get(const J& v, QuotaLedger& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, Records)
  READ(v, out, Active)
  READ(v, out, NextReservationID)
  return {};
}

Result<> get(const J& v, ExactPlayCredit& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, ID)
  READ(v, out, MediaID)
  READ(v, out, BusinessDate)
  READ(v, out, Delta)
  return {};
}

Result<> get(const J& v, CoreState& out) {
  if (v.is_null()) return {};
  if (auto r = requireObject(v); !r) return r;
  READ(v, out, Playback)
  READ(v, out, Quota)
  READ(v, out, PendingExactCredits)
  return {};
}

#undef READ

template <class T>
Result<> field(const J& obj, std::string_view key, T& out) {
  const J* m = radio::json::Member(obj, key);
  if (m == nullptr) return {};
  if (auto r = get(*m, out); !r) return radio::Wrap(std::string("field ") + std::string(key), r.error());
  return {};
}

}  // namespace

std::string EncodeCoreState(const CoreState& state) {
  OJ o = OJ::object();
  o["Playback"] = put(state.Playback);
  OJ quota = OJ::object();
  quota["Records"] = put(state.Quota.Records);
  quota["Active"] = put(state.Quota.Active);
  quota["NextReservationID"] = state.Quota.NextReservationID;
  o["Quota"] = std::move(quota);
  o["PendingExactCredits"] = put(state.PendingExactCredits);
  // Texts from the server may hold invalid UTF-8; it is written as U+FFFD
  // rather than failing the whole save.
  return o.dump(-1, ' ', false, OJ::error_handler_t::replace);
}

radio::Result<CoreState> DecodeCoreState(std::string_view document) {
  // Invalid UTF-8 inside texts reads as U+FFFD, as it would have been written.
  std::string text = radio::ValidUTF8(document) ? std::string(document) : radio::ToValidUTF8(document);
  auto parsed = radio::json::Parse(text);
  if (!parsed) return radio::Wrap("decode engine state", parsed.error());
  CoreState state;
  if (auto r = get(*parsed, state); !r) return radio::Wrap("decode engine state", r.error());
  // An open quota reservation is closed only through the active item that
  // took it, and no active item is ever restored: left open, it would count
  // as reserved for the rest of its day and the spot would miss its plays.
  if (!state.Quota.Active.empty()) state.Quota.Active = List<QuotaReservation>::Emptied();
  return state;
}

CoreState CoreStateFromDocument(std::string_view document) {
  auto state = DecodeCoreState(document);
  return state ? std::move(*state) : CoreState{};
}

}  // namespace core
