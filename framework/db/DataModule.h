#pragma once
// The data module: the main connection MyCon2 and the second institution's
// connection MyConZovuzi, each a pool of sessions. Requests are classed by
// the main connection's description of its indexes; one that reaches the
// second institution's database, if only to connect, is whole, so that
// pool reads none.
#include <functional>
#include <mutex>

#include "framework/db/ConnectionPool.h"

namespace lumora {

class Tdm_bpr1 {
 public:
  using BeforeConnect = std::function<void(ConnectSettings&)>;

  Tdm_bpr1();
  Tdm_bpr1(const Tdm_bpr1&) = delete;
  Tdm_bpr1& operator=(const Tdm_bpr1&) = delete;

  // The main connection's settings as the operator's profile selection last
  // set them. A change of server, port, user, password or database closes the
  // open sessions; the next use connects with the new values.
  void ApplyMyCon2Settings(const ConnectSettings& s);
  ConnectSettings MyCon2Settings() const;

  // Runs before every connect of the main connection (also a reconnect after
  // a lost session) and completes its settings from the selected profile.
  void SetMyCon2BeforeConnect(BeforeConnect ev);

  // Settings provider of the second institution's connection.
  void SetMyConZovuziSettings(std::function<ConnectSettings()> provider);

  // The server is stopping: the work in progress on both connections is cut
  // off (let go of by `by` at the latest), and no session is handed out
  // until ResumeWork (see ConnectionPool::CancelWork).
  void CancelWork(ConnectionPool::Clock::time_point by = ConnectionPool::Clock::now() + ConnectionPool::kKillWithin);
  void ResumeWork();

  ConnectionPool& MyCon2() { return myCon2_; }
  ConnectionPool& MyConZovuzi() { return myConZovuzi_; }

 private:
  ConnectSettings beforeConnect();
  mutable std::mutex mu_;
  ConnectSettings settings_;
  BeforeConnect beforeConnect_;
  std::function<ConnectSettings()> zovuziProvider_;
  ConnectionPool myCon2_;
  ConnectionPool myConZovuzi_;
};

}  // namespace lumora
