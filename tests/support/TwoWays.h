#pragma once
// A pool's settings that send the sessions of its requests one way and the
// pool's own (its control session) another: a request's thread says so
// before it leases a session. So a test can make the control session go
// through a relay, or be had not at all, while requests reach the database.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "framework/db/Connect.h"

namespace lumora::test {

class TwoWays {
 public:
  TwoWays(std::function<ConnectSettings()> forRequests, std::function<ConnectSettings()> forThePool)
      : forRequests_(std::move(forRequests)), forThePool_(std::move(forThePool)) {}
  // The calling thread is a request's: its sessions connect the first way.
  // Told per thread, not by its id: the system gives a thread that ended
  // its id again, and a thread of the pool's started later must not pass
  // for a request's.
  void OnARequest() { RequestsOf().push_back(serial_); }
  ConnectSettings operator()() {
    const auto& mine = RequestsOf();
    const bool ofARequest = std::find(mine.begin(), mine.end(), serial_) != mine.end();
    return ofARequest ? forRequests_() : forThePool_();
  }

 private:
  // The ways whose requests the calling thread serves.
  static std::vector<std::uint64_t>& RequestsOf() {
    thread_local std::vector<std::uint64_t> serials;
    return serials;
  }
  static std::uint64_t NextSerial() {
    static std::atomic<std::uint64_t> next{0};
    return ++next;
  }

  std::function<ConnectSettings()> forRequests_, forThePool_;
  const std::uint64_t serial_ = NextSerial();
};

}  // namespace lumora::test
