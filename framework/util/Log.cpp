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

// Code points a terminal or a log viewer takes as a line break, a control or
// a change of writing direction.
bool IsInvisibleControl(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E || cp == 0x200F || cp == 0x061C;
}

}  // namespace

std::string Escaped(std::string_view text, Backslash backslash) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      if (b == '\\' && backslash == Backslash::Doubled) out += '\\';
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    switch (b) {
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    std::uint32_t cp = 0;
    const std::size_t n = b >= 0x80 ? Utf8Sequence(text, i, cp) : 0;
    if (n == 0) {
      AppendByteEscape(out, b);  // a control byte, DEL, or a byte that is no UTF-8
      ++i;
    } else if (IsInvisibleControl(cp)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool HoldsControlCharacter(std::string_view text) { return Escaped(text, Backslash::Kept) != text; }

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
