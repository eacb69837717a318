#include "framework/request/DatabaseQuotes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "framework/util/TemolabsVAR.h"

namespace lumora {
namespace {

// A quoted piece of this many characters or more that writes a piece of the
// value gives the value away in part.
constexpr std::size_t kTelling = 4;

// The number the `digits` hexadecimal digits at text[at] write; -1 when they
// are not all there.
long HexAt(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return -1;
  long number = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int d = HexDigit(text[at + k]);
    if (d < 0) return -1;
    number = number * 16 + d;
  }
  return number;
}

std::string AsUtf8(std::uint32_t cp) {
  std::string out;
  AppendUtf8(out, cp);
  return out;
}

// How the database may write the bytes of the value: one element of the
// message text at a time, each standing for some bytes of the value. The
// longest stretch of message text, from a given place, that writes the value
// on from a given byte is what a reading finds.
class Reading {
 public:
  Reading(std::string_view message, std::string_view value, bool hexPairs)
      : message_(message), value_(value), hexPairs_(hexPairs) {}

  // The first byte of the value, from `from` on, that the message at `at`
  // may begin to write: a plain character only writes itself.
  std::size_t NextStart(std::size_t at, std::size_t from) const {
    if (hexPairs_) {
      const long pair = HexAt(message_, at, 2);
      return pair < 0 ? std::string_view::npos : value_.find(static_cast<char>(pair), from);
    }
    const char c = message_[at];
    return c == '\\' || c == '?' ? from : value_.find(c, from);
  }

  // Characters of the message from `at` that write the value from byte `from` on.
  std::size_t Longest(std::size_t at, std::size_t from) {
    if (at >= message_.size() || from >= value_.size()) return 0;
    const Found found = Elements(at, from);
    if (found.count == 0) return 0;
    const auto key = std::make_pair(at, from);
    if (const auto it = memo_.find(key); it != memo_.end()) return it->second;
    std::size_t best = 0;
    for (std::size_t k = 0; k < found.count; ++k) {
      const auto [chars, bytes] = found.elements[k];
      best = std::max(best, chars + Longest(at + chars, from + bytes));
    }
    memo_.emplace(key, best);
    return best;
  }

 private:
  // The elements of the message at `at` that write value bytes from `from`:
  // (characters of the message, bytes of the value).
  struct Found {
    std::pair<std::size_t, std::size_t> elements[3];
    std::size_t count = 0;
    void emplace_back(std::size_t chars, std::size_t bytes) { elements[count++] = {chars, bytes}; }
  };
  Found Elements(std::size_t at, std::size_t from) const {
    Found found;
    const unsigned char byte = static_cast<unsigned char>(value_[from]);
    if (hexPairs_) {
      // 'FF7F57': two upper-case digits a byte.
      const long pair = HexAt(message_, at, 2);
      if (pair == byte && !std::islower(static_cast<unsigned char>(message_[at])) &&
          !std::islower(static_cast<unsigned char>(message_[at + 1])))
        found.emplace_back(2, 1);
      return found;
    }
    const char c = message_[at];
    if (c == value_[from]) found.emplace_back(1, 1);  // as it is
    if (c == '\\' && at + 1 < message_.size()) {
      const char next = message_[at + 1];
      if (next == 'x' || next == 'X') {
        if (HexAt(message_, at + 2, 2) == byte) found.emplace_back(4, 1);  // \xFF
      } else if (next == '+') {
        if (const long cp = HexAt(message_, at + 2, 6); cp >= 0 && cp <= 0x10FFFF && Writes(AsUtf8(cp), from))
          found.emplace_back(8, AsUtf8(cp).size());  // \+01F600
      } else if (const long cp = HexAt(message_, at + 1, 4); cp >= 0) {
        if (Writes(AsUtf8(cp), from)) found.emplace_back(5, AsUtf8(cp).size());  // \007F, \0080
        else if (cp == byte) found.emplace_back(5, 1);  // a byte of a one-byte character set
      }
    }
    if (c == '?') {
      // A character the message could not hold, or a byte that is none.
      std::uint32_t cp = 0;
      const std::size_t length = Utf8Sequence(value_, from, cp);
      if (length == 0) found.emplace_back(1, 1);
      else if (length > 1) found.emplace_back(1, length);
    }
    return found;
  }

  bool Writes(const std::string& bytes, std::size_t from) const { return value_.substr(from, bytes.size()) == bytes; }

  std::string_view message_, value_;
  bool hexPairs_;
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> memo_;
};

// Whether the message text at `at` (right after the quotation mark `quote`)
// writes a piece of the value.
bool QuotedFrom(std::string_view message, std::size_t at, char quote, std::string_view value) {
  // The whole value, however short, quoted as it is.
  const std::string_view rest = message.substr(at);
  if (rest.substr(0, value.size()) == value) {
    const std::string_view after = rest.substr(value.size());
    if ((!after.empty() && after.front() == quote) || after.substr(0, 3) == "...") return true;
  }
  if (at >= message.size()) return false;
  for (const bool hexPairs : {false, true}) {
    Reading reading(message, value, hexPairs);
    for (std::size_t from = reading.NextStart(at, 0); from < value.size(); from = reading.NextStart(at, from + 1))
      if (reading.Longest(at, from) >= kTelling) return true;
  }
  return false;
}

}  // namespace

bool QuotesPieceOf(std::string_view message, std::string_view value) {
  if (value.empty()) return false;
  for (std::size_t at = 0; at < message.size(); ++at) {
    const char c = message[at];
    if ((c == '\'' || c == '"') && QuotedFrom(message, at + 1, c, value)) return true;
  }
  return false;
}

}  // namespace lumora
