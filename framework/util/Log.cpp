#include "framework/util/Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "framework/util/TemolabsVAR.h"

namespace lumora {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendByteEscape(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

// Code points that do not show as themselves: a control, or a character a
// terminal, a log viewer or the operator's window draws as nothing, so that
// "set<U+200B>up.zip" reads as "setup.zip". Below U+0080: C0 and DEL. Above:
// C1; the line and paragraph separators; every format character (Unicode 15
// category Cf: the soft hyphen, zero-width spaces and joiners, direction
// marks, overrides and isolates, the byte-order mark, tags...); the rest of
// what Unicode tells a font lacking it to draw as nothing
// (Default_Ignorable_Code_Point: the grapheme joiner, Hangul fillers,
// variation selectors, reserved ignorables); and the noncharacters, which no
// text carries. Letters, marks, spaces and symbols of every script stay as
// they are. The escaper, and every check for a name that could read as
// another, ask this one rule.
struct CodePointRange {
  std::uint32_t first, last;
};
constexpr CodePointRange kInvisibleAbove7F[] = {  // in order
    {0x0080, 0x009F},    // C1 controls
    {0x00AD, 0x00AD},    // soft hyphen
    {0x034F, 0x034F},    // combining grapheme joiner
    {0x0600, 0x0605},    // Arabic number signs
    {0x061C, 0x061C},    // Arabic letter mark
    {0x06DD, 0x06DD},    // Arabic end of ayah
    {0x070F, 0x070F},    // Syriac abbreviation mark
    {0x0890, 0x0891},    // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},    // Arabic disputed end of ayah
    {0x115F, 0x1160},    // Hangul choseong and jungseong fillers
    {0x17B4, 0x17B5},    // Khmer inherent vowels
    {0x180B, 0x180F},    // Mongolian variation selectors and vowel separator
    {0x200B, 0x200F},    // zero-width space and joiners, direction marks
    {0x2028, 0x202E},    // line and paragraph separators, direction embeddings and overrides
    {0x2060, 0x206F},    // word joiner, invisible operators, direction isolates, deprecated formats
    {0x3164, 0x3164},    // Hangul filler
    {0xFDD0, 0xFDEF},    // noncharacters
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFEFF, 0xFEFF},    // byte-order mark, zero-width no-break space
    {0xFFA0, 0xFFA0},    // halfwidth Hangul filler
    {0xFFF0, 0xFFFB},    // reserved ignorables, interlinear annotation
    {0x110BD, 0x110BD},  // Kaithi number sign
    {0x110CD, 0x110CD},  // Kaithi number sign above
    {0x13430, 0x1343F},  // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},  // shorthand format controls
    {0x1D173, 0x1D17A},  // musical symbol beams, ties, slurs and phrases
    {0xE0000, 0xE0FFF},  // tags, variation selectors supplement, reserved ignorables
};

bool IsInvisible(std::uint32_t cp) {
  if (cp < 0x80) return cp < 0x20 || cp == 0x7F;
  if ((cp & 0xFFFE) == 0xFFFE) return true;  // the noncharacters ending every plane
  for (const CodePointRange& range : kInvisibleAbove7F) {
    if (cp < range.first) return false;
    if (cp <= range.last) return true;
  }
  return false;
}

}  // namespace

std::string Escaped(std::string_view text, Backslash backslash) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    const std::size_t n = Utf8Sequence(text, i, cp);
    if (n == 0) {
      AppendByteEscape(out, b);  // a byte that is no UTF-8
      ++i;
      continue;
    }
    if (!IsInvisible(cp)) {
      if (b == '\\' && backslash == Backslash::Doubled) out += '\\';
      out.append(text.substr(i, n));
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (cp < 0x80) {
      AppendByteEscape(out, b);  // another control byte, or DEL
    } else {
      // Four hex digits after \u, eight after \U: an escape reads back as
      // one code point whatever follows it.
      const int digits = cp > 0xFFFF ? 8 : 4;
      out += digits == 8 ? "\\U" : "\\u";
      for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
    }
    i += n;
  }
  return out;
}

bool HoldsInvisibleCharacter(std::string_view text) { return Escaped(text, Backslash::Kept) != text; }

void LogLine(std::string_view line) {
  std::string text = Escaped(line);
  text += '\n';
  // One write(2) per line keeps it whole against other processes sharing the
  // file; the lock keeps it whole (and in order) against our own threads when
  // the kernel takes it in parts.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to log to: the answer still goes out
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void LogFailure(std::string_view method, std::string_view route, std::string_view message) {
  LogLine("error: " + CutForLog(method, kLoggedRequestText) + ' ' + CutForLog(route, kLoggedRequestText) + ": " +
          CutForLog(message, kLoggedMessage));
}

std::string CutForLog(std::string_view text, std::size_t bound) {
  if (text.size() <= bound) return std::string(text);
  std::size_t cut = bound;
  // Back to the first byte of a character, so the cut leaves no broken one.
  for (std::size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
    --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace lumora
