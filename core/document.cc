#include "core/document.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "core/instant_text.h"
#include "internal/base/unicode.h"

namespace core {

namespace {

using radio::Result;

// ---- writing ----
// The document goes straight into one string, keys in field order, in the
// bytes nlohmann's compact dump gave for the same state. The state holds
// thousands of short texts and instants: each is put down in place, in
// room made for it at once, rather than a character at a time.

class writer {
public:
  explicit writer(size_t expected) { grow(expected); }

  void raw(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    len_ += s.size();
  }
  void text(std::string_view s);
  void number(int64_t v) {
    char* p = room(24);
    len_ = static_cast<size_t>(std::to_chars(p, p + 24, v).ptr - out_.data());
  }
  void instant(const Time& t) {
    char* p = room(InstantWriter::kMaxText + 2);
    *p = '"';
    size_t n = instants_.Write(p + 1, t);
    p[n + 1] = '"';
    len_ += n + 2;
  }
  std::string take() && {
    out_.resize(len_);
    return std::move(out_);
  }

private:
  // Where the next n bytes go.
  char* room(size_t n) {
    if (len_ + n > out_.size()) grow(std::max(out_.size() * 2, len_ + n));
    return out_.data() + len_;
  }
  // Room for n bytes in all; what lies beyond the written length is only
  // ever written before it is read.
  void grow(size_t n) {
    out_.resize_and_overwrite(n, [](char*, size_t size) { return size; });
  }

  std::string out_;
  size_t len_ = 0;
  InstantWriter instants_;
};

// What a byte asks of a JSON text: kEscaped for the ASCII characters it
// must escape, kBeyondASCII for the rest of UTF-8 (or bytes that are not).
constexpr unsigned char kEscaped = 1, kBeyondASCII = 2;
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> e{};
  for (int c = 0; c < 0x20; ++c) e[static_cast<size_t>(c)] = kEscaped;
  e['"'] = e['\\'] = kEscaped;
  for (int c = 0x80; c < 0x100; ++c) e[static_cast<size_t>(c)] = kBeyondASCII;
  return e;
}();

void writer::text(std::string_view s) {
  unsigned char seen = 0;
  for (unsigned char c : s) seen |= kByteClass[c];
  if (seen & kBeyondASCII) {
    // Texts beyond ASCII, valid or not: nlohmann writes them (invalid
    // UTF-8 as U+FFFD rather than failing the whole save).
    raw(nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  if (seen == 0) {
    char* p = room(s.size() + 2);
    p[0] = '"';
    std::memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    len_ += s.size() + 2;
    return;
  }
  raw("\"");
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (kByteClass[c] == 0) continue;
    raw(s.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': raw("\\\""); break;
      case '\\': raw("\\\\"); break;
      case '\b': raw("\\b"); break;
      case '\f': raw("\\f"); break;
      case '\n': raw("\\n"); break;
      case '\r': raw("\\r"); break;
      case '\t': raw("\\t"); break;
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
        raw(std::string_view(u, sizeof u));
      }
    }
  }
  raw(s.substr(plain));
  raw("\"");
}

void put(writer& w, const std::string& v) { w.text(v); }
void put(writer& w, const Time& v) { w.instant(v); }
void put(writer& w, const TemplateIdentity& v);
void put(writer& w, const PoolRotationRecord& v);
void put(writer& w, const ConsumedOccurrence& v);
void put(writer& w, const PlayRecord& v);
void put(writer& w, const QuotaRecord& v);
void put(writer& w, const QuotaReservation& v);
void put(writer& w, const ExactPlayCredit& v);

template <class T>
void put(writer& w, const List<T>& list) {
  if (list.IsNil()) {
    w.raw("null");
    return;
  }
  w.raw("[");
  bool first = true;
  for (const T& v : list) {
    if (!first) w.raw(",");
    first = false;
    put(w, v);
  }
  w.raw("]");
}

template <class T>
void put(writer& w, const Table<T>& table) {
  if (table.IsNil()) {
    w.raw("null");
    return;
  }
  w.raw("{");
  bool first = true;
  // std::map iterates in byte order of the keys.
  for (const auto& [k, v] : table) {
    if (!first) w.raw(",");
    first = false;
    w.text(k);
    w.raw(":");
    put(w, v);
  }
  w.raw("}");
}

template <class T>
void put(writer& w, const std::optional<T>& v) {
  if (!v) {
    w.raw("null");
    return;
  }
  put(w, *v);
}

void put(writer& w, const TemplateIdentity& v) {
  w.raw(R"({"PlaylistID":)");
  w.text(v.PlaylistID);
  w.raw(R"(,"TemplateID":)");
  w.text(v.TemplateID);
  w.raw("}");
}

void put(writer& w, const CadenceState& v) {
  w.raw(R"({"SlotIndex":)");
  w.number(v.SlotIndex);
  w.raw(R"(,"ExpandedCommercialsUsed":)");
  w.number(v.ExpandedCommercialsUsed);
  w.raw("}");
}

void put(writer& w, const PoolRotationRecord& v) {
  w.raw(R"({"PoolKey":{"Family":)");
  w.number(static_cast<int64_t>(v.PoolKey.Family));
  w.raw(R"(,"SelectorTags":)");
  put(w, v.PoolKey.SelectorTags);
  w.raw(R"(},"BurnedIDs":)");
  put(w, v.BurnedIDs);
  w.raw(R"(,"LastStartedID":)");
  w.text(v.LastStartedID);
  if (!v.RecentIDs.empty()) {
    w.raw(R"(,"RecentIDs":)");
    put(w, v.RecentIDs);
  }
  w.raw("}");
}

void put(writer& w, const BurnRotationSnapshot& v) {
  w.raw(R"({"Records":)");
  put(w, v.Records);
  w.raw(R"(,"RandomSeed":)");
  w.number(v.RandomSeed);
  w.raw(R"(,"RandomCounter":)");
  w.number(v.RandomCounter);
  w.raw("}");
}

void put(writer& w, const CommercialCycleSnapshot& v) {
  w.raw(R"({"ScheduleDate":)");
  w.instant(v.ScheduleDate);
  w.raw(R"(,"PlannedMediaIDs":)");
  put(w, v.PlannedMediaIDs);
  w.raw(R"(,"Cursor":)");
  w.number(v.Cursor);
  w.raw(R"(,"ShuffleRound":)");
  w.number(v.ShuffleRound);
  w.raw("}");
}

void put(writer& w, const PendingRetry& v) {
  w.raw(R"({"MediaID":)");
  w.text(v.MediaID);
  w.raw(R"(,"Reason":)");
  w.number(static_cast<int64_t>(v.Reason));
  w.raw(R"(,"Cadence":)");
  put(w, v.Cadence);
  w.raw(R"(,"Block":)");
  put(w, v.Block);
  w.raw(R"(,"Families":)");
  put(w, v.Families);
  w.raw(R"(,"Cycle":)");
  put(w, v.Cycle);
  w.raw("}");
}

void put(writer& w, const ConsumedOccurrence& v) {
  w.raw(R"({"Key":{"Stable":)");
  w.text(v.Key.Stable);
  w.raw(R"(},"MediaID":)");
  w.text(v.MediaID);
  w.raw(R"(,"ScheduledAt":)");
  w.instant(v.ScheduledAt);
  w.raw(R"(,"Outcome":)");
  w.number(static_cast<int64_t>(v.Outcome));
  w.raw("}");
}

void put(writer& w, const PlayRecord& v) {
  w.raw(R"({"Count":)");
  w.number(v.Count);
  w.raw(R"(,"Last":)");
  w.instant(v.Last);
  w.raw("}");
}

void put(writer& w, const PacingState& v) {
  w.raw(R"({"Date":)");
  w.instant(v.Date);
  w.raw(R"(,"Plays":)");
  put(w, v.Plays);
  w.raw(R"(,"FirstSeen":)");
  put(w, v.FirstSeen);
  w.raw("}");
}

void put(writer& w, const RotationState& v) {
  w.raw(R"({"NextTemplate":)");
  put(w, v.NextTemplate);
  w.raw(R"(,"CadencePattern":)");
  w.text(v.CadencePattern);
  w.raw(R"(,"Cadence":)");
  put(w, v.Cadence);
  w.raw(R"(,"LastMusicTags":)");
  put(w, v.LastMusicTags);
  w.raw(R"(,"BlockTags":)");
  put(w, v.BlockTags);
  w.raw(R"(,"BlockFamilies":)");
  put(w, v.BlockFamilies);
  w.raw(R"(,"Burn":)");
  put(w, v.Burn);
  w.raw(R"(,"Cycle":)");
  put(w, v.Cycle);
  w.raw(R"(,"PendingRetry":)");
  put(w, v.PendingRetry);
  w.raw(R"(,"ExactLedger":{"Consumed":)");
  put(w, v.ExactLedger.Consumed);
  w.raw(R"(},"LastExactScan":)");
  w.instant(v.LastExactScan);
  w.raw(R"(,"LastJingleAt":)");
  w.instant(v.LastJingleAt);
  // No reservation survives a save and load.
  w.raw(R"(,"Active":null,"NextReservationID":)");
  w.number(v.NextReservationID);
  w.raw(R"(,"ConfirmedStarts":)");
  w.number(v.ConfirmedStarts);
  w.raw(R"(,"Pacing":)");
  put(w, v.Pacing);
  w.raw(R"(,"QuotaSpotsSinceFree":)");
  w.number(v.QuotaSpotsSinceFree);
  w.raw("}");
}

void put(writer& w, const QuotaRecord& v) {
  w.raw(R"({"BusinessDate":)");
  w.instant(v.BusinessDate);
  w.raw(R"(,"MediaID":)");
  w.text(v.MediaID);
  w.raw(R"(,"Completed":)");
  w.number(v.Completed);
  w.raw(R"(,"LastCompletedAt":)");
  w.instant(v.LastCompletedAt);
  w.raw("}");
}

void put(writer& w, const QuotaReservation& v) {
  w.raw(R"({"ID":)");
  w.number(v.ID);
  w.raw(R"(,"MediaID":)");
  w.text(v.MediaID);
  w.raw(R"(,"BusinessDate":)");
  w.instant(v.BusinessDate);
  w.raw("}");
}

void put(writer& w, const ExactPlayCredit& v) {
  w.raw(R"({"ID":)");
  w.text(v.ID);
  w.raw(R"(,"MediaID":)");
  w.text(v.MediaID);
  w.raw(R"(,"BusinessDate":)");
  w.instant(v.BusinessDate);
  w.raw(R"(,"Delta":)");
  w.number(v.Delta);
  w.raw("}");
}

// ---- reading ----
// Each reader leaves its target alone for null, as the stored documents of
// earlier versions may hold null where a value is now expected.

using E = simdjson::dom::element;
using simdjson::dom::element_type;

struct reader {
  InstantReader instants;
};

std::string_view typeName(const E& v) {
  switch (v.type()) {
    case element_type::ARRAY: return "array";
    case element_type::OBJECT: return "object";
    case element_type::STRING: return "string";
    case element_type::BOOL: return "boolean";
    case element_type::NULL_VALUE: return "null";
    default: return "number";
  }
}

std::unexpected<radio::Error> typeError(const E& v, std::string_view want) {
  return radio::Fail(radio::Error("cannot decode " + std::string(typeName(v)) + " into " + std::string(want), radio::ErrorCode::Invalid));
}

Result<> get(reader&, const E& v, std::string& out) {
  if (v.is_null()) return {};
  std::string_view s;
  if (v.get_string().get(s)) return typeError(v, "text");
  out.assign(s);
  return {};
}

Result<> get(reader&, const E& v, int64_t& out) {
  switch (v.type()) {
    case element_type::NULL_VALUE: return {};
    case element_type::INT64: out = v.get_int64().value_unsafe(); return {};
    // Only integers above the signed range read as unsigned.
    case element_type::UINT64: return typeError(v, "a 64-bit integer (out of range)");
    default: return typeError(v, "an integer");
  }
}

template <class En>
  requires std::is_enum_v<En>
Result<> get(reader& rd, const E& v, En& out) {
  int64_t raw = static_cast<int64_t>(out);
  if (auto r = get(rd, v, raw); !r) return r;
  out = static_cast<En>(raw);
  return {};
}

Result<> get(reader& rd, const E& v, Time& out) {
  if (v.is_null()) return {};
  std::string_view s;
  if (v.get_string().get(s)) return typeError(v, "an instant");
  auto t = rd.instants.Parse(s);
  if (!t) return radio::Fail(t.error());
  out = *t;
  return {};
}

template <class T>
Result<> get(reader& rd, const E& v, List<T>& out) {
  if (v.is_null()) {
    out = List<T>();
    return {};
  }
  simdjson::dom::array a;
  if (v.get_array().get(a)) return typeError(v, "a list");
  std::vector<T> items;
  items.reserve(a.size());
  for (E e : a) {
    if (auto r = get(rd, e, items.emplace_back()); !r) return r;
  }
  out = items.empty() ? List<T>::Emptied() : List<T>(std::move(items));
  return {};
}

template <class T>
Result<> get(reader& rd, const E& v, Table<T>& out) {
  if (v.is_null()) {
    out = Table<T>();
    return {};
  }
  simdjson::dom::object o;
  if (v.get_object().get(o)) return typeError(v, "a table");
  std::map<std::string, T> entries;
  // A key written twice takes its last value. Keys are written in order,
  // so each one read normally goes at the end.
  for (auto kv : o) {
    T item{};
    if (auto r = get(rd, kv.value, item); !r) return r;
    if (entries.empty() || entries.rbegin()->first < kv.key) {
      entries.emplace_hint(entries.end(), kv.key, std::move(item));
    } else {
      entries.insert_or_assign(std::string(kv.key), std::move(item));
    }
  }
  out = Table<T>(std::move(entries));
  return {};
}

template <class T>
Result<> get(reader& rd, const E& v, std::optional<T>& out);

// One member of a record: its key and how it is read.
template <class Rec>
struct field {
  std::string_view name;
  Result<> (*read)(reader&, const E&, Rec&);
};

bool asciiFoldEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool foldEqual(std::string_view key, std::string_view name) {
  for (unsigned char c : key) {
    if (c >= 0x80) return radio::EqualFold(key, name);
  }
  return asciiFoldEqual(key, name);
}

// Reads the members of a record, in field order; stops at the first
// failure. A key matches its field exactly or else without regard to case;
// of several keys that match one field, an exact one wins, then the one
// first in byte order; a key written twice takes its last value.
template <class Rec, size_t N>
Result<> record(reader& rd, const E& v, Rec& out, const std::array<field<Rec>, N>& fields) {
  if (v.is_null()) return {};
  simdjson::dom::object o;
  if (v.get_object().get(o)) return typeError(v, "a record");
  std::array<std::optional<E>, N> exact{}, folded{};
  std::array<std::string_view, N> foldedKey{};
  // Keys come in field order as written: each is tried first against the
  // field after the one last matched.
  size_t next = 0;
  for (auto kv : o) {
    if (next < N && kv.key == fields[next].name) {
      exact[next++] = kv.value;
      continue;
    }
    bool matched = false;
    for (size_t i = 0; i < N; ++i) {
      if (kv.key == fields[i].name) {
        exact[i] = kv.value;
        next = i + 1;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    for (size_t i = 0; i < N; ++i) {
      if (foldEqual(kv.key, fields[i].name)) {
        if (!folded[i] || kv.key <= foldedKey[i]) {
          folded[i] = kv.value;
          foldedKey[i] = kv.key;
        }
        break;
      }
    }
  }
  for (size_t i = 0; i < N; ++i) {
    const std::optional<E>& m = exact[i] ? exact[i] : folded[i];
    if (!m) continue;
    if (auto r = fields[i].read(rd, *m, out); !r) {
      return radio::Wrap("field " + std::string(fields[i].name), r.error());
    }
  }
  return {};
}

#define FIELD(Rec, name) \
  field<Rec> { #name, [](reader& rd, const E& v, Rec& r) { return get(rd, v, r.name); } }

Result<> get(reader& rd, const E& v, TemplateIdentity& out) {
  static constexpr std::array fields{FIELD(TemplateIdentity, PlaylistID), FIELD(TemplateIdentity, TemplateID)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, CadenceState& out) {
  static constexpr std::array fields{FIELD(CadenceState, SlotIndex), FIELD(CadenceState, ExpandedCommercialsUsed)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, RotationPoolKey& out) {
  static constexpr std::array fields{FIELD(RotationPoolKey, Family), FIELD(RotationPoolKey, SelectorTags)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, PoolRotationRecord& out) {
  static constexpr std::array fields{FIELD(PoolRotationRecord, PoolKey), FIELD(PoolRotationRecord, BurnedIDs),
                                     FIELD(PoolRotationRecord, LastStartedID), FIELD(PoolRotationRecord, RecentIDs)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, BurnRotationSnapshot& out) {
  static constexpr std::array fields{FIELD(BurnRotationSnapshot, Records), FIELD(BurnRotationSnapshot, RandomSeed),
                                     FIELD(BurnRotationSnapshot, RandomCounter)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, CommercialCycleSnapshot& out) {
  static constexpr std::array fields{
      FIELD(CommercialCycleSnapshot, ScheduleDate), FIELD(CommercialCycleSnapshot, PlannedMediaIDs),
      FIELD(CommercialCycleSnapshot, Cursor), FIELD(CommercialCycleSnapshot, ShuffleRound)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, PendingRetry& out) {
  static constexpr std::array fields{FIELD(PendingRetry, MediaID), FIELD(PendingRetry, Reason),
                                     FIELD(PendingRetry, Cadence), FIELD(PendingRetry, Block),
                                     FIELD(PendingRetry, Families), FIELD(PendingRetry, Cycle)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, OccurrenceKey& out) {
  static constexpr std::array fields{FIELD(OccurrenceKey, Stable)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, ConsumedOccurrence& out) {
  static constexpr std::array fields{FIELD(ConsumedOccurrence, Key), FIELD(ConsumedOccurrence, MediaID),
                                     FIELD(ConsumedOccurrence, ScheduledAt), FIELD(ConsumedOccurrence, Outcome)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, ExecutionLedger& out) {
  static constexpr std::array fields{FIELD(ExecutionLedger, Consumed)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, PlayRecord& out) {
  static constexpr std::array fields{FIELD(PlayRecord, Count), FIELD(PlayRecord, Last)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, PacingState& out) {
  static constexpr std::array fields{FIELD(PacingState, Date), FIELD(PacingState, Plays),
                                     FIELD(PacingState, FirstSeen)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, RotationState& out) {
  static constexpr std::array fields{
      FIELD(RotationState, NextTemplate),   FIELD(RotationState, CadencePattern),
      FIELD(RotationState, Cadence),        FIELD(RotationState, LastMusicTags),
      FIELD(RotationState, BlockTags),      FIELD(RotationState, BlockFamilies),
      FIELD(RotationState, Burn),           FIELD(RotationState, Cycle),
      FIELD(RotationState, PendingRetry),   FIELD(RotationState, ExactLedger),
      FIELD(RotationState, LastExactScan),  FIELD(RotationState, LastJingleAt),
      FIELD(RotationState, NextReservationID), FIELD(RotationState, ConfirmedStarts),
      FIELD(RotationState, Pacing),         FIELD(RotationState, QuotaSpotsSinceFree)};
  if (auto r = record(rd, v, out, fields); !r) return r;
  // Whatever the document holds under Active, no reservation is restored.
  out.Active.reset();
  return {};
}

Result<> get(reader& rd, const E& v, QuotaRecord& out) {
  static constexpr std::array fields{FIELD(QuotaRecord, BusinessDate), FIELD(QuotaRecord, MediaID),
                                     FIELD(QuotaRecord, Completed), FIELD(QuotaRecord, LastCompletedAt)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, QuotaReservation& out) {
  static constexpr std::array fields{FIELD(QuotaReservation, ID), FIELD(QuotaReservation, MediaID),
                                     FIELD(QuotaReservation, BusinessDate)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, QuotaLedger& out) {
  static constexpr std::array fields{FIELD(QuotaLedger, Records), FIELD(QuotaLedger, Active),
                                     FIELD(QuotaLedger, NextReservationID)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, ExactPlayCredit& out) {
  static constexpr std::array fields{FIELD(ExactPlayCredit, ID), FIELD(ExactPlayCredit, MediaID),
                                     FIELD(ExactPlayCredit, BusinessDate), FIELD(ExactPlayCredit, Delta)};
  return record(rd, v, out, fields);
}

Result<> get(reader& rd, const E& v, CoreState& out) {
  static constexpr std::array fields{FIELD(CoreState, Playback), FIELD(CoreState, Quota),
                                     FIELD(CoreState, PendingExactCredits)};
  return record(rd, v, out, fields);
}

#undef FIELD

template <class T>
Result<> get(reader& rd, const E& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T item{};
  if (auto r = get(rd, v, item); !r) return r;
  out = std::move(item);
  return {};
}

// Parses the text as JSON; a byte-order mark before it is skipped.
simdjson::error_code parse(simdjson::dom::parser& parser, std::string_view text, simdjson::padded_string& buffer,
                           E& root) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  buffer = simdjson::padded_string(text);
  return parser.parse(buffer).get(root);
}

}  // namespace

namespace {

// About how many bytes the state's document takes, from its longest lists,
// so the writer seldom needs to grow.
size_t expectedSize(const CoreState& s) {
  const RotationState& p = s.Playback;
  size_t ids = p.Cycle.PlannedMediaIDs.size();
  for (const PoolRotationRecord& r : p.Burn.Records) ids += r.BurnedIDs.size() + r.RecentIDs.size();
  return 4096 + 140 * p.ExactLedger.Consumed.size() + 125 * s.Quota.Records.size() + 50 * p.Pacing.FirstSeen.size() +
         60 * p.Pacing.Plays.size() + 10 * ids;
}

}  // namespace

std::string EncodeCoreState(const CoreState& state) {
  writer w(expectedSize(state));
  w.raw(R"({"Playback":)");
  put(w, state.Playback);
  w.raw(R"(,"Quota":{"Records":)");
  put(w, state.Quota.Records);
  w.raw(R"(,"Active":)");
  put(w, state.Quota.Active);
  w.raw(R"(,"NextReservationID":)");
  w.number(state.Quota.NextReservationID);
  w.raw(R"(},"PendingExactCredits":)");
  put(w, state.PendingExactCredits);
  w.raw("}");
  return std::move(w).take();
}

radio::Result<CoreState> DecodeCoreState(std::string_view document) {
  simdjson::dom::parser parser;
  simdjson::padded_string buffer;
  E root;
  auto err = parse(parser, document, buffer, root);
  if (err && !radio::ValidUTF8(document)) {
    // Invalid UTF-8 inside texts reads as U+FFFD, as it would have been
    // written.
    err = parse(parser, radio::ToValidUTF8(document), buffer, root);
  }
  if (err) return radio::Wrap("decode engine state", radio::Error("not valid JSON", radio::ErrorCode::Invalid));
  CoreState state;
  reader rd;
  if (auto r = get(rd, root, state); !r) return radio::Wrap("decode engine state", r.error());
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
