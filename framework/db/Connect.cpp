#include "framework/db/Connect.h"

#include <errmsg.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "framework/db/DbError.h"

namespace lumora {

namespace {

using Clock = std::chrono::steady_clock;

std::once_flag g_libraryInit;

// Drives a non-blocking connect to its end: the connector's own timeout
// bounds every step; `by` and `givenUp` may end it sooner.
bool ConnectStepwise(MYSQL* m, const ConnectSettings& s, const char* database, const ConnectOptions& o,
                     bool* gaveUp) {
  *gaveUp = false;
  mysql_optionsv(m, MYSQL_OPT_NONBLOCK, 0);
  MYSQL* connected = nullptr;
  int waits = mysql_real_connect_start(&connected, m, s.host.c_str(), s.user.c_str(), s.password.c_str(), database,
                                       s.port, nullptr, 0);
  while (waits != 0) {
    // This step's own timeout, when the connector set one.
    const auto stepEnds = (waits & MYSQL_WAIT_TIMEOUT) != 0
                              ? Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m))
                              : Clock::time_point::max();
    pollfd p{static_cast<int>(mysql_get_socket(m)), 0, 0};
    if (waits & MYSQL_WAIT_READ) p.events |= POLLIN;
    if (waits & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
    if (waits & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
    int happened = 0;
    for (;;) {
      const auto now = Clock::now();
      if ((o.givenUp && o.givenUp()) || now >= o.by) {
        *gaveUp = true;
        return false;
      }
      if (now >= stepEnds) {
        happened = MYSQL_WAIT_TIMEOUT;
        break;
      }
      const auto slice = std::min({stepEnds, o.by, now + std::chrono::milliseconds(100)}) - now;
      const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
      const int n = ::poll(&p, 1, std::max(ms, 1));
      if (n < 0 && errno != EINTR) {
        happened = MYSQL_WAIT_EXCEPT;
        break;
      }
      if (n > 0) {
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) happened |= MYSQL_WAIT_READ;
        if (p.revents & (POLLOUT | POLLHUP | POLLERR)) happened |= MYSQL_WAIT_WRITE;
        if (p.revents & POLLPRI) happened |= MYSQL_WAIT_EXCEPT;
        happened &= waits | MYSQL_WAIT_READ | MYSQL_WAIT_WRITE;
        if (happened) break;
      }
    }
    waits = mysql_real_connect_cont(&connected, m, happened);
  }
  return connected != nullptr;
}

}  // namespace

void EnsureConnectorLibrary() {
  std::call_once(g_libraryInit, [] { mysql_library_init(0, nullptr, nullptr); });
}

ConnectAttempt ConnectSession(const ConnectSettings& s, const ConnectOptions& o) {
  EnsureConnectorLibrary();
  MYSQL* m = mysql_init(nullptr);
  if (!m) throw DbError(CR_OUT_OF_MEMORY, "out of memory for a database session");
  const unsigned protocol = MYSQL_PROTOCOL_TCP;  // the profile names a host and a port
  const unsigned timeout = o.connectTimeoutSeconds;
  const unsigned ioTimeout = o.ioTimeoutSeconds;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
  mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  const my_bool noInfile = 0;
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &noInfile);
  const char* database = o.withDatabase && !s.database.empty() ? s.database.c_str() : nullptr;
  ConnectAttempt c;
  c.handle = m;
  c.ok = ConnectStepwise(m, s, database, o, &c.gaveUp);
  return c;
}

}  // namespace lumora
