#pragma once
// A pool's settings that send the sessions of its requests one way and the
// pool's own (its control session) another: a request's thread says so
// before it leases a session. So a test can make the control session go
// through a relay, or be had not at all, while requests reach the database.
#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "framework/db/Connect.h"

namespace lumora::test {

class TwoWays {
 public:
  TwoWays(std::function<ConnectSettings()> forRequests, std::function<ConnectSettings()> forThePool)
      : forRequests_(std::move(forRequests)), forThePool_(std::move(forThePool)) {}
  // The calling thread is a request's: its sessions connect the first way.
  void OnARequest() {
    std::lock_guard lock(mu_);
    requests_.push_back(std::this_thread::get_id());
  }
  ConnectSettings operator()() {
    bool ofARequest;
    {
      std::lock_guard lock(mu_);
      ofARequest = std::find(requests_.begin(), requests_.end(), std::this_thread::get_id()) != requests_.end();
    }
    return ofARequest ? forRequests_() : forThePool_();
  }

 private:
  std::function<ConnectSettings()> forRequests_, forThePool_;
  std::mutex mu_;
  std::vector<std::thread::id> requests_;
};

}  // namespace lumora::test
