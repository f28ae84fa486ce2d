#pragma once

// Instants as the state document writes them (RFC 3339: fraction only when
// not zero, trailing zeros dropped, "Z" for a zero offset) and reads them
// back (the written offset becomes the instant's fixed zone). The same text
// as radio::FormatRFC3339 and radio::ParseRFC3339, made for documents that
// hold thousands of instants: the digits are worked out directly and the
// zones that repeat are looked up once per document.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace core {

class InstantWriter {
public:
  // The most bytes Write puts down.
  static constexpr size_t kMaxText = 64;

  void Append(std::string& out, const radio::Time& t);
  // Writes the text at out, which has room for kMaxText bytes; gives its
  // length.
  size_t Write(char* out, const radio::Time& t);

private:
  struct zoneFacts {
    radio::Zone zone;
    bool fixed = false;
    int offset = 0;
  };
  const zoneFacts& factsOf(const radio::Zone& zone);
  size_t format(char* out, const radio::Time& t);
  std::vector<zoneFacts> zones_;
  // The last instant written and its text: a document holds runs of equal
  // instants (a day's business dates, the first-seen times of one check).
  bool hasLast_ = false;
  radio::Time last_;
  char lastText_[kMaxText];
  size_t lastSize_ = 0;
};

class InstantReader {
public:
  radio::Result<radio::Time> Parse(std::string_view text);

private:
  const radio::Zone& zoneAt(int offset);
  std::vector<std::pair<int, radio::Zone>> zones_;
  // The last text read and its instant, as the writer keeps them.
  std::string lastText_;
  radio::Time last_;
};

}  // namespace core
