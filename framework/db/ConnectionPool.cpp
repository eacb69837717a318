#include "framework/db/ConnectionPool.h"

#include <sys/socket.h>

#include <algorithm>

#include "framework/util/Log.h"

namespace lumora {

namespace {

using Clock = ConnectionPool::Clock;

// The control thread looks this often at its session (a readable socket is
// one the server closed), and retries a connect that failed.
constexpr std::chrono::seconds kControlLooksEvery{1};
// An orphan whose kill was sent is looked at again this soon (it ends a
// moment after the kill, once it has rolled back what it had begun); one
// that could not be reached, a little later.
constexpr std::chrono::milliseconds kEndedSoon{50};
constexpr std::chrono::milliseconds kReachLater{200};
// A pause between connects of the control session when it keeps reaching
// the wrong node, so a load balancer is not flooded.
constexpr std::chrono::milliseconds kReconnectPause{20};

template <class T>
void Erase(std::vector<T>& list, const T& item) {
  list.erase(std::find(list.begin(), list.end(), item));
}

}  // namespace

ConnectionPool::ConnectionPool(Session::SettingsProvider provider, std::size_t maxSessions)
    : provider_(std::move(provider)), max_(maxSessions), control_(provider_) {
  EnsureConnectorLibrary();
  watcher_ = std::thread([this] { Watch(); });
  controller_ = std::thread([this] { Control(); });
}

ConnectionPool::~ConnectionPool() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  control_.ShutDown();  // a call on a node that stopped answering returns at once
  watchWake_.notify_all();
  controlWake_.notify_all();
  watcher_.join();
  controller_.join();
  std::vector<std::shared_ptr<Session>> idle, cuts;
  {
    std::lock_guard lock(mu_);
    idle.swap(idle_);
    cuts.swap(cuts_);
  }
  // Let go of here, with no lock held: each closes and gives its place back.
}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    if (pool_ && session_) pool_->release(std::move(session_), gen_);
    pool_ = o.pool_;
    session_ = std::move(o.session_);
    gen_ = o.gen_;
    o.pool_ = nullptr;
  }
  return *this;
}

ConnectionPool::Lease::~Lease() {
  if (pool_ && session_) pool_->release(std::move(session_), gen_);
}

ConnectionPool::Lease ConnectionPool::acquire(std::function<bool()> abandoned) {
  const auto waitUntil = Clock::now() + kWaitForSession;
  for (;;) {
    std::shared_ptr<Session> s;
    std::uint64_t gen;
    {
      std::unique_lock lock(mu_);
      if (!started_) {
        started_ = true;  // the control session connects now, off this path
        controlWake_.notify_one();
      }
      leased_.reserve(leased_.size() + 1);  // nothing below may throw once a session is counted
      for (;;) {
        if (cancelling_) throw DbError(kErQueryInterrupted, kStoppingText);
        if (!idle_.empty()) {
          s = std::move(idle_.back());
          idle_.pop_back();
          break;
        }
        const auto now = Clock::now();
        if (out_ < max_ && now >= noRoomUntil_) {
          s = std::make_shared<Session>(provider_, this);
          s->holdsPlace_ = true;  // taken here, with the count
          ++out_;
          break;
        }
        // No room in the database, and no session of the pool's that could
        // come back: refused at once.
        if (now < noRoomUntil_ && leased_.empty() && noRoom_) throw *noRoom_;
        if (now >= waitUntil) throw DbError::NoSessionFree();
        // A request given up meanwhile waits no longer.
        if (abandoned && abandoned()) throw DbError(kErQueryInterrupted, kGivenUpText);
        auto until = std::min(waitUntil, now + kWatchEvery);
        if (out_ < max_) until = std::min(until, noRoomUntil_);
        cv_.wait_until(lock, until);
      }
      gen = generation_;
      leased_.push_back(s);  // from here CancelWork reaches it, also while it connects
      if (abandoned) {
        s->abandoned_ = std::move(abandoned);
        ++watched_;
        // Requests come one after another: the watcher goes on looking for a
        // while after the last, and is woken only once it has stopped.
        if (resting_) watchWake_.notify_one();
      }
    }
    Lease lease(this, s, gen);
    if (lease->connected()) return lease;
    try {
      lease->connect();
      DescribeIndexes(*lease);
      return lease;
    } catch (const DbError& e) {
      if (!e.noRoom()) throw;
      std::lock_guard lock(mu_);
      // No room in the database for one more: not asked again for a moment,
      // and the request waits for a session of the pool's own, if one is in
      // use and may come back.
      noRoomUntil_ = Clock::now() + kRoomAgainAfter;
      noRoom_ = e;
      if (leased_.size() <= 1 && idle_.empty()) throw;
      abandoned = std::move(s->abandoned_);
      if (abandoned) {
        s->abandoned_ = nullptr;
        --watched_;
      }
    }
    // The lease goes (its session, never connected, with it); the wait goes on.
  }
}

void ConnectionPool::release(std::shared_ptr<Session> s, std::uint64_t gen) {
  {
    std::lock_guard lock(mu_);
    if (s->abandoned_) {
      s->abandoned_ = nullptr;
      --watched_;
    }
  }
  // A kill still on its way may land while the next request runs on the
  // session: its first statement waits for it (Session::BeginStatement).
  bool goesOn;
  {
    std::lock_guard lock(s->cutMu_);
    goesOn = !s->cancelled_ && !s->shutDown_;
    if (goesOn) {
      s->cut_ = false;
      s->endWanted_ = 0;
    }
  }
  if (!goesOn) {
    s->disconnect();  // the server rolls back what it left open
  } else if (s->connected()) {
    if (s->inTransaction()) {
      try {
        s->rollback();
      } catch (...) {
        s->disconnect();
      }
    }
    s->ResetUserState();
  }
  bool kept = false;
  {
    std::lock_guard lock(mu_);
    Erase(leased_, s);
    // A session cut off while it was given back is not handed out again:
    // this check and the cut both hold mu_, so it sees every cut made while
    // the session was leased.
    if (gen == generation_ && s->connected() && !s->cancelled()) {
      idle_.push_back(s);
      kept = true;
    }
    cv_.notify_one();
  }
  if (!kept) s->disconnect();  // its place is free once it is closed
}

void ConnectionPool::TakePlace(Session& s) {
  const auto waitUntil = Clock::now() + kWaitForSession;
  std::unique_lock lock(mu_);
  for (;;) {
    if (cancelling_ || s.cut()) s.failCut();
    const auto now = Clock::now();
    if (out_ < max_ && now >= noRoomUntil_) {
      ++out_;
      return;
    }
    if (now >= waitUntil) throw DbError::NoSessionFree();
    auto until = std::min(waitUntil, now + kWatchEvery);
    if (out_ < max_) until = std::min(until, noRoomUntil_);
    cv_.wait_until(lock, until);
  }
}

void ConnectionPool::GivePlace() {
  {
    std::lock_guard lock(mu_);
    --out_;
  }
  cv_.notify_one();
}

std::shared_ptr<const bool> ConnectionPool::AddOrphan(const SessionIdentity& who) {
  std::unique_lock lock(mu_);
  if (!who.known() || closing_) {
    // Nothing can name it to the database: its place is free now, and the
    // database ends the statement only once it writes to the session again.
    --out_;
    cv_.notify_one();
    return nullptr;
  }
  auto ended = std::make_shared<bool>(false);
  try {
    orphans_.push_back(Orphan{who, ended, generation_, Clock::now()});
  } catch (...) {
    --out_;
    cv_.notify_one();
    return nullptr;
  }
  controlWake_.notify_one();
  return ended;
}

bool ConnectionPool::WaitUntilEnded(const std::shared_ptr<const bool>& ended, const Session& s) {
  const auto until = Clock::now() + kLostReadWait;
  std::unique_lock lock(mu_);
  while (!*ended) {
    if (s.cut() || cancelling_ || Clock::now() >= until) return false;
    settled_.wait_until(lock, std::min(until, Clock::now() + kWatchEvery));
  }
  return true;
}

void ConnectionPool::ServeLocked(const std::shared_ptr<Session>& s) {
  if (!s->inCuts_) {
    cuts_.push_back(s);  // may throw: the caller's to handle
    s->inCuts_ = true;
  }
  killsWaiting_ = true;
  controlWake_.notify_one();
  watchWake_.notify_one();
}

void ConnectionPool::CutLocked(const std::shared_ptr<Session>& s, Clock::time_point by) {
  std::lock_guard lock(s->cutMu_);
  s->cut_ = true;
  if (!s->running_ || s->shutDown_) return;  // its next statement sees the cut
  if (!s->identity_.known()) {
    // Nothing can name it to the database: cut off at this end.
    if (s->cutSocket_ >= 0) ::shutdown(s->cutSocket_, SHUT_RDWR);
    s->shutDown_ = true;
    return;
  }
  s->cutOffBy_ = std::min(s->cutOffBy_, by);
  try {
    ServeLocked(s);
  } catch (...) {
    // No memory to note it: cut off at this end at once.
    if (s->cutSocket_ >= 0) ::shutdown(s->cutSocket_, SHUT_RDWR);
    s->shutDown_ = true;
  }
}

void ConnectionPool::EndStatement(Session& s) {
  std::uint64_t statement;
  {
    std::lock_guard lock(mu_);
    std::lock_guard cut(s.cutMu_);
    if (!s.running_ || s.shutDown_) return;
    statement = s.statements_;
    if (!s.identity_.known()) {
      // Nothing can name it to the database: cut off at this end.
      if (s.cutSocket_ >= 0) ::shutdown(s.cutSocket_, SHUT_RDWR);
      s.shutDown_ = true;
      return;
    }
    s.endWanted_ = statement;
    s.cutOffBy_ = std::min(s.cutOffBy_, Clock::now() + kKillWithin);
    try {
      ServeLocked(s.shared_from_this());
    } catch (...) {
      if (s.cutSocket_ >= 0) ::shutdown(s.cutSocket_, SHUT_RDWR);
      s.shutDown_ = true;
      return;
    }
  }
  std::unique_lock lock(s.cutMu_);
  s.cutCv_.wait(lock, [&] {
    return (s.killedStatement_ == statement && !s.killInFlight_) || s.shutDown_ || !s.running_ || !s.mysql_;
  });
}

void ConnectionPool::Watch() {
  std::unique_lock lock(mu_);
  auto nextLook = Clock::now();
  auto lastWatched = Clock::now();  // a lease was looked at then
  while (!closing_) {
    const auto now = Clock::now();
    if (watched_ > 0) lastWatched = now;
    if (now >= nextLook) {
      nextLook = now + kWatchEvery;
      for (const auto& s : leased_) {
        if (!s->abandoned_ || s->cut_) continue;
        bool gone = false;
        try {
          gone = s->abandoned_();
        } catch (...) {
        }
        if (gone) CutLocked(s, now + kKillWithin);
      }
    }
    // A statement not ended in the database by its deadline is cut off at
    // this end: the thread that waits for it goes on, and the session
    // becomes an orphan the control session ends when it can.
    auto wake = Clock::time_point::max();
    for (const auto& s : cuts_) {
      std::lock_guard cut(s->cutMu_);
      if (!s->running_ || s->shutDown_) continue;
      if (now >= s->cutOffBy_) {
        if (s->cutSocket_ >= 0) ::shutdown(s->cutSocket_, SHUT_RDWR);
        s->shutDown_ = true;
        s->cutCv_.notify_all();
      } else {
        wake = std::min(wake, s->cutOffBy_);
      }
    }
    if (now - lastWatched < kRestAfter) wake = std::min(wake, nextLook);
    if (wake == Clock::time_point::max()) {
      resting_ = true;
      watchWake_.wait(lock);
      resting_ = false;
      continue;
    }
    watchWake_.wait_until(lock, wake);
  }
}

bool ConnectionPool::ConnectControl(Clock::time_point by) {
  return control_.Connect(by, [this] { return closing_.load(); });
}

bool ConnectionPool::SendKill(const Kill& kill) {
  if (!kill.who.known()) return false;
  for (int tries = 0;; ++tries) {
    if (closing_ || Clock::now() >= kill.by) return false;
    if (tries >= 2) std::this_thread::sleep_for(kReconnectPause);
    if (!control_.Connected() && !ConnectControl(kill.by)) continue;
    switch (control_.Find(kill.who)) {
      case ControlSession::Found::kThatSession:
        if (control_.Kill(kill.who.threadId, /*wholeSession=*/false)) return true;
        break;  // the control session was lost meanwhile
      case ControlSession::Found::kGone:
      case ControlSession::Found::kElsewhere:
        // Its thread is not here: another node, which a new connect may
        // leave behind.
        control_.Close();
        break;
      case ControlSession::Found::kLost:
        break;
    }
  }
}

bool ConnectionPool::EndOrphan(Orphan& o) {
  const auto by = Clock::now() + std::chrono::seconds(ControlSession::kTimeoutSeconds);
  // A kill that comes meanwhile goes first: the orphan is looked at again soon.
  for (int tries = 0; !closing_ && !killsWaiting_ && Clock::now() < by; ++tries) {
    if (tries >= 2) std::this_thread::sleep_for(kReconnectPause);
    if (!control_.Connected() && !ConnectControl(by)) return false;
    switch (control_.Find(o.who)) {
      case ControlSession::Found::kGone:
        return true;
      case ControlSession::Found::kThatSession:
        // KILL comes back once the thread has been told; it ends a moment
        // later, after rolling back what it had begun.
        if (o.killed) return false;
        if (control_.Kill(o.who.threadId, /*wholeSession=*/true)) {
          o.killed = true;
          return false;
        }
        break;
      case ControlSession::Found::kElsewhere:
        control_.Close();
        break;
      case ControlSession::Found::kLost:
        break;
    }
  }
  return false;
}

void ConnectionPool::Control() {
  std::unique_lock lock(mu_);
  std::uint64_t settingsOf = generation_;  // the generation the control session connected with
  while (!closing_) {
    const auto now = Clock::now();
    auto wake = now + kControlLooksEvery;
    // Kills first: a request cut off, or a cursor left, waits for its kill.
    // A session may be let go of here for the last time: that happens with
    // no lock held (it closes itself, and gives its place back).
    killsWaiting_ = false;
    std::vector<Kill> kills;
    std::vector<std::shared_ptr<Session>> served;
    for (auto it = cuts_.begin(); it != cuts_.end();) {
      Session& s = **it;
      std::lock_guard cut(s.cutMu_);
      const bool wanted =
          s.running_ && !s.shutDown_ && (s.cut_ || s.cancelled_ || s.endWanted_ == s.statements_);
      if (!wanted && !s.killInFlight_) {
        s.inCuts_ = false;
        served.push_back(std::move(*it));
        it = cuts_.erase(it);
        continue;
      }
      // Past its deadline it is the watcher's, to be cut off at this end.
      if (wanted && !s.killInFlight_ && now < s.cutOffBy_) {
        if (s.killedStatement_ != s.statements_ || now >= s.killAgainAt_) {
          s.killInFlight_ = true;
          kills.push_back(Kill{*it, s.identity_, s.statements_, s.cutOffBy_});
        } else {
          wake = std::min(wake, s.killAgainAt_);
        }
      }
      ++it;
    }
    std::vector<Orphan> due;
    for (auto it = orphans_.begin(); it != orphans_.end();) {
      if (it->nextTry <= now) {
        due.push_back(std::move(*it));
        it = orphans_.erase(it);
      } else {
        wake = std::min(wake, it->nextTry);
        ++it;
      }
    }
    const bool wanted = started_;
    const bool newSettings = settingsOf != generation_;
    settingsOf = generation_;
    lock.unlock();
    served.clear();

    if (newSettings) control_.Close();
    std::vector<bool> sent(kills.size(), false);
    for (std::size_t i = 0; i < kills.size(); ++i) {
      try {
        sent[i] = SendKill(kills[i]);
      } catch (...) {
      }
    }
    std::vector<bool> ended(due.size(), false);
    for (std::size_t i = 0; i < due.size(); ++i) {
      try {
        ended[i] = EndOrphan(due[i]);
      } catch (...) {
      }
    }
    // Kept connected, so a kill never waits for a connect, nor needs room
    // in a database that others have filled.
    bool connected = true;
    if (wanted && !closing_) {
      try {
        connected = control_.Connected() || ConnectControl(Clock::now() + std::chrono::seconds(1));
      } catch (...) {
        connected = false;
      }
    }

    lock.lock();
    const auto after = Clock::now();
    for (std::size_t i = 0; i < kills.size(); ++i) {
      Session& s = *kills[i].session;
      {
        std::lock_guard cut(s.cutMu_);
        s.killInFlight_ = false;
        if (sent[i]) s.killedStatement_ = kills[i].statement;
        s.killAgainAt_ = after + kKillAgainEvery;
      }
      s.cutCv_.notify_all();
    }
    bool placeFreed = false;
    for (std::size_t i = 0; i < due.size(); ++i) {
      Orphan& o = due[i];
      if (ended[i] || o.generation != generation_) {
        --out_;  // its place is free: it has ended there (or serves old settings)
        *o.ended = true;
        placeFreed = true;
        continue;
      }
      o.nextTry = after + (o.killed ? kEndedSoon : kReachLater);
      try {
        orphans_.push_back(std::move(o));
      } catch (...) {
        --out_;
        *o.ended = true;
        placeFreed = true;
      }
    }
    if (placeFreed) {
      cv_.notify_all();
      settled_.notify_all();
    }
    const bool worked = !kills.empty() || !due.empty();
    lock.unlock();
    kills.clear();
    lock.lock();
    if (worked) continue;  // look again at once: more may have come
    if (!started_ && cuts_.empty() && orphans_.empty()) {
      controlWake_.wait(lock);  // the pool is not used yet: nothing to keep
      continue;
    }
    if (!connected) wake = std::min(wake, after + kControlLooksEvery);
    controlWake_.wait_until(lock, wake);
  }
  // Closing: nobody waits for what was not done.
  for (auto& o : orphans_) *o.ended = true;
  settled_.notify_all();
}

void ConnectionPool::CancelWork(Clock::time_point by) {
  {
    std::lock_guard lock(mu_);
    cancelling_ = true;
    for (const auto& s : leased_) {
      {
        std::lock_guard cut(s->cutMu_);
        s->cancelled_ = true;
      }
      CutLocked(s, by);
    }
  }
  cv_.notify_all();  // callers waiting for a free session fail now
  settled_.notify_all();
}

void ConnectionPool::ResumeWork() {
  std::lock_guard lock(mu_);
  cancelling_ = false;
}

void ConnectionPool::invalidate() {
  std::vector<std::shared_ptr<Session>> drop;
  {
    std::lock_guard lock(mu_);
    ++generation_;
    drop.swap(idle_);
    controlWake_.notify_one();  // the control session connects with the new settings
  }
  {
    std::lock_guard lock(indexesMu_);
    indexes_.reset();  // another database, maybe: described again on the next connect
  }
  // Closed once the lock is let go: each gives its place back.
}

bool ConnectionPool::anyConnected() const {
  std::lock_guard lock(mu_);
  return std::any_of(idle_.begin(), idle_.end(), [](const auto& s) { return s->connected(); }) ||
         !leased_.empty();
}

std::size_t ConnectionPool::placesTaken() const {
  std::lock_guard lock(mu_);
  return out_;
}

// ------------------------------------------- the description of the indexes

std::shared_ptr<const TableIndexes> ConnectionPool::indexes() const {
  std::lock_guard lock(indexesMu_);
  return indexes_;
}

void ConnectionPool::DescribeIndexes(Session& s) {
  {
    std::lock_guard lock(indexesMu_);
    if (indexes_ || describing_) return;
    describing_ = true;
  }
  std::shared_ptr<const TableIndexes> described;
  try {
    described = std::make_shared<const TableIndexes>(
        ReadTableIndexes(s.handle(), s.database(), SchemasToDescribe(s.database())));
  } catch (const std::exception& e) {
    // Reads are classed whole meanwhile; the next session connected tries again.
    LogLine(std::string("error: the database's indexes could not be read: ") + e.what());
  }
  std::lock_guard lock(indexesMu_);
  indexes_ = std::move(described);
  describing_ = false;
}

}  // namespace lumora
