/*
 * Keeps the main connection's settings, its before-connect event and the second institution's
 * settings provider under one mutex, and owns both pools. Each pool calls its provider on every
 * connect: the provider copies what it needs under the lock and runs the event or provider outside
 * it, so neither a slow call nor one that calls back in deadlocks on mu_.
 */
#include "framework/db/DataModule.h"

namespace lumora {

Tdm_bpr1::Tdm_bpr1()
    : myCon2_([this] { return beforeConnect(); }),
      myConZovuzi_([this] {
        std::function<ConnectSettings()> p;
        {
          std::lock_guard lock(mu_);
          p = zovuziProvider_;
        }
        // With no provider set yet, the connect fails with this error instead of running an empty
        // function.
        if (!p) throw DbError(2003, "the second institution's database is not configured");
        return p();
      }, 48, /*describe=*/false) {}

void Tdm_bpr1::ApplyMyCon2Settings(const ConnectSettings& s) {
  bool changed;
  {
    std::lock_guard lock(mu_);
    changed = !(settings_ == s);
    settings_ = s;
  }
  // Equal settings keep the open sessions; only a real change drops them.
  if (changed) myCon2_.invalidate();
}

ConnectSettings Tdm_bpr1::MyCon2Settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

void Tdm_bpr1::SetMyCon2BeforeConnect(BeforeConnect ev) {
  std::lock_guard lock(mu_);
  beforeConnect_ = std::move(ev);
}

void Tdm_bpr1::SetMyConZovuziSettings(std::function<ConnectSettings()> provider) {
  {
    std::lock_guard lock(mu_);
    zovuziProvider_ = std::move(provider);
  }
  myConZovuzi_.invalidate();
}

void Tdm_bpr1::CancelWork(ConnectionPool::Clock::time_point by) {
  myCon2_.CancelWork(by);
  myConZovuzi_.CancelWork(by);
}

void Tdm_bpr1::ResumeWork() {
  myCon2_.ResumeWork();
  myConZovuzi_.ResumeWork();
}

ConnectSettings Tdm_bpr1::beforeConnect() {
  BeforeConnect ev;
  ConnectSettings s;
  {
    std::lock_guard lock(mu_);
    ev = beforeConnect_;
    s = settings_;
  }
  // Runs unlocked: mu_ is not recursive, so the event may call MyCon2Settings.
  if (ev) ev(s);  // may throw (a profile port that is not a number): the connect fails
  std::lock_guard lock(mu_);
  settings_ = s;  // the event writes the connection's own settings
  return s;
}

}  // namespace lumora
