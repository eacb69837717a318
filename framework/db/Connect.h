#pragma once
// How every session of this server connects to the database: over TCP (a
// profile names a host and a port), in utf8mb4, with LOCAL INFILE off, and
// step by step through the connector's non-blocking calls, so that a
// connect can be given up at once: a host that stopped answering never
// holds the one who waits for it past what it allows.
#include <mysql.h>

#include <chrono>
#include <functional>
#include <string>

namespace lumora {

struct ConnectSettings {
  std::string host = "localhost";
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string database;
  unsigned connectTimeoutSeconds = 10;
  bool operator==(const ConnectSettings&) const = default;
};

// Makes sure the connector is initialised once for the process.
void EnsureConnectorLibrary();

struct ConnectOptions {
  unsigned connectTimeoutSeconds = 10;  // every step of the connect, the login exchange included
  unsigned ioTimeoutSeconds = 600;      // a statement's reads and writes, once connected
  bool withDatabase = true;             // connects into the settings' database
  // Looked at every tenth of a second: true gives the connect up.
  std::function<bool()> givenUp;
  std::chrono::steady_clock::time_point by = std::chrono::steady_clock::time_point::max();
};

// The outcome of a connect: a connected handle, or the connector's error (a
// handle to read it from, to be closed), or nothing when it was given up.
struct ConnectAttempt {
  MYSQL* handle = nullptr;
  bool ok = false;
  bool gaveUp = false;
};
// Connects with the settings; the caller owns the handle in every outcome
// (mysql_close it). Throws only when the connector has no memory for one.
ConnectAttempt ConnectSession(const ConnectSettings& settings, const ConnectOptions& options);

}  // namespace lumora
