#include "framework/util/Log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace lumora {

void LogLine(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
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
  std::string line = "error: ";
  line.append(method);
  line += ' ';
  line.append(route);
  line += ": ";
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  LogLine(line);
}

}  // namespace lumora
