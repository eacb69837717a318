#include "framework/db/ControlSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

namespace {

constexpr unsigned kErNoSuchThread = 1094;

// The first row of a statement's answer, or nullopt when it failed or gave
// none; NULL values read as "".
std::optional<std::vector<std::string>> FirstRow(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return std::nullopt;
  MYSQL_RES* res = mysql_store_result(m);
  if (!res) return std::nullopt;
  std::optional<std::vector<std::string>> out;
  if (MYSQL_ROW row = mysql_fetch_row(res)) {
    out.emplace();
    for (unsigned i = 0, n = mysql_num_fields(res); i < n; ++i) out->push_back(row[i] ? row[i] : "");
  }
  mysql_free_result(res);
  return out;
}

}  // namespace

bool NodeIdentity::Same(const NodeIdentity& o) const {
  return known() && uid == o.uid && hostname == o.hostname && std::llabs(startedAt - o.startedAt) <= 2;
}

bool NodeIdentity::Restarted(const NodeIdentity& o) const {
  return known() && uid == o.uid && hostname == o.hostname && std::llabs(startedAt - o.startedAt) > 2;
}

SessionIdentity ReadIdentity(MYSQL* m) {
  static constexpr std::string_view kAsked[] = {
      // MariaDB.
      "SELECT CONNECTION_ID(), (SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()), "
      "@@server_uid, @@hostname, UNIX_TIMESTAMP() - (SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
      "WHERE VARIABLE_NAME = 'UPTIME')",
      // MySQL.
      "SELECT CONNECTION_ID(), (SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()), "
      "@@server_uuid, @@hostname, UNIX_TIMESTAMP() - (SELECT VARIABLE_VALUE FROM performance_schema.global_status "
      "WHERE VARIABLE_NAME = 'Uptime')",
  };
  SessionIdentity who;
  who.threadId = mysql_thread_id(m);
  for (std::string_view sql : kAsked) {
    const auto row = FirstRow(m, sql);
    if (!row || row->size() < 5) continue;
    who.threadId = std::strtoul((*row)[0].c_str(), nullptr, 10);
    who.host = (*row)[1];
    who.node.uid = (*row)[2];
    who.node.hostname = (*row)[3];
    who.node.startedAt = std::strtoll((*row)[4].c_str(), nullptr, 10);
    break;
  }
  return who;
}

bool ControlSession::Connected() const {
  if (!m_) return false;
  // Nothing is ever asked of it between calls: a readable socket is the
  // server closing it (an error packet, then the end).
  pollfd p{static_cast<int>(mysql_get_socket(m_)), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

bool ControlSession::Connect(std::chrono::steady_clock::time_point by, const std::function<bool()>& givenUp) {
  Close();
  ConnectSettings settings;
  try {
    settings = provider_();
  } catch (...) {
    return false;  // no settings to be had now (a profile being edited): later
  }
  ConnectOptions options;
  options.connectTimeoutSeconds = kTimeoutSeconds;
  options.ioTimeoutSeconds = kTimeoutSeconds;
  options.withDatabase = false;
  options.givenUp = givenUp;
  options.by = by;
  ConnectAttempt c = ConnectSession(settings, options);
  if (!c.ok) {
    mysql_close(c.handle);
    return false;
  }
  const int socket = ::fcntl(static_cast<int>(mysql_get_socket(c.handle)), F_DUPFD_CLOEXEC, 0);
  if (socket < 0) {
    mysql_close(c.handle);
    return false;
  }
  m_ = c.handle;
  node_ = ReadIdentity(m_).node;
  std::lock_guard lock(socketMu_);
  socket_ = socket;
  return true;
}

void ControlSession::Close() {
  {
    std::lock_guard lock(socketMu_);
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }
  if (m_) mysql_close(m_);
  m_ = nullptr;
  node_ = {};
}

void ControlSession::ShutDown() {
  std::lock_guard lock(socketMu_);
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

ControlSession::Found ControlSession::Find(const SessionIdentity& who) {
  if (!m_) return Found::kLost;
  const std::string sql =
      "SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = " + std::to_string(who.threadId);
  if (mysql_real_query(m_, sql.data(), sql.size()) != 0) {
    Close();
    return Found::kLost;
  }
  MYSQL_RES* res = mysql_store_result(m_);
  if (!res) {
    Close();
    return Found::kLost;
  }
  std::optional<std::string> host;
  if (MYSQL_ROW row = mysql_fetch_row(res)) host = row[0] ? row[0] : "";
  mysql_free_result(res);
  if (host) return *host == who.host ? Found::kThatSession : Found::kElsewhere;
  // No such thread here: it has ended, when this is its node (or its node
  // has restarted since, and every session of its earlier run is gone).
  return node_.Same(who.node) || node_.Restarted(who.node) ? Found::kGone : Found::kElsewhere;
}

bool ControlSession::Kill(unsigned long threadId, bool wholeSession) {
  if (!m_) return false;
  const std::string sql = (wholeSession ? "KILL CONNECTION " : "KILL QUERY ") + std::to_string(threadId);
  if (mysql_real_query(m_, sql.data(), sql.size()) == 0) return true;
  if (mysql_errno(m_) == kErNoSuchThread) return true;
  Close();
  return false;
}

}  // namespace lumora
