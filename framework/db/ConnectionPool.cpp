#include "framework/db/ConnectionPool.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "framework/util/Log.h"

namespace lumora {

namespace {

using Clock = ConnectionPool::Clock;

// The control thread looks this often at its session (a readable socket is
// one the server closed).
constexpr std::chrono::seconds kControlLooksEvery{1};
// A connect of the control session that failed is tried again after a
// pause that doubles, up to this.
constexpr std::chrono::milliseconds kReconnectFirst{250};
constexpr std::chrono::seconds kReconnectAtMost{2};
// An orphan whose kill was sent is looked at again this soon (it ends a
// moment after the kill, once it has rolled back what it had begun); one
// that could not be judged, a little later.
constexpr std::chrono::milliseconds kEndedSoon{50};
constexpr std::chrono::milliseconds kReachLater{200};
// A kill that reaches another node than its session's connects again after
// a pause that doubles from this, so a load balancer is not flooded.
constexpr std::chrono::milliseconds kOtherNodePause{20};
// How long a session closed here is waited for to end in the database (the
// server closes the connection once it has): a moment, unless a statement
// still runs there.
constexpr std::chrono::milliseconds kEndHeardWithin{200};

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
    bool probe = false;  // this connect asks whether the database has room again
    {
      std::unique_lock lock(mu_);
      if (!started_) {
        started_ = true;  // the control session connects now, off this path
        controlWork_ = true;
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
        // After a refusal for want of room, one connect at a time asks the
        // database again (a circuit breaker's half-open probe), not every
        // request that waits.
        if (out_ < max_ && now >= noRoomUntil_ && !(noRoom_ && probing_)) {
          s = std::make_shared<Session>(provider_, this);
          s->holdsPlace_ = true;  // taken here, with the count
          ++out_;
          probe = noRoom_.has_value();
          probing_ = probing_ || probe;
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
    // Whatever the probe comes to, the next may ask once it is over.
    struct ProbeOver {
      ConnectionPool& pool;
      bool probe;
      bool roomFound = false;
      ~ProbeOver() {
        if (!probe) return;
        {
          std::lock_guard lock(pool.mu_);
          pool.probing_ = false;
          if (roomFound) pool.noRoom_.reset();
        }
        pool.cv_.notify_all();
      }
    } probeOver{*this, probe};
    try {
      lease->connect();
      probeOver.roomFound = true;
      // The indexes, when none are known yet: the first request after a
      // start or a change of settings reads them before it is worked on.
      DescribeOn(*lease);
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
    goesOn = s->state_.Release();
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

bool ConnectionPool::HeardTheEnd(int socket) const {
  if (closing_) return true;
  const auto until = Clock::now() + kEndHeardWithin;
  char drop[4096];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{socket, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const ssize_t got = ::recv(socket, drop, sizeof drop, MSG_DONTWAIT);
    if (got == 0) return true;  // the server closed the connection: the session has ended
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno == ECONNRESET;
  }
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
  controlWork_ = true;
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

void ConnectionPool::ActLocked(const std::shared_ptr<Session>& s, StatementCut::Act act) {
  switch (act) {
    case StatementCut::Act::kNothing:
      return;
    case StatementCut::Act::kShutDown:
      // Nothing can name it to the database: cut off at this end.
      if (s->cutSocket_ >= 0) ::shutdown(s->cutSocket_, SHUT_RDWR);
      return;
    case StatementCut::Act::kKill:
      try {
        if (!s->inCuts_) {
          cuts_.push_back(s);
          s->inCuts_ = true;
        }
      } catch (...) {
        // No memory to note it: cut off at this end at once.
        s->state_.MarkShutDown();
        if (s->cutSocket_ >= 0) ::shutdown(s->cutSocket_, SHUT_RDWR);
        return;
      }
      killsWaiting_ = true;
      controlWork_ = true;
      controlWake_.notify_one();
      watchWake_.notify_one();
      return;
  }
}

void ConnectionPool::CutLocked(const std::shared_ptr<Session>& s, Clock::time_point by, bool forStop) {
  std::lock_guard lock(s->cutMu_);
  ActLocked(s, s->state_.Cut(by, s->identity_.known(), forStop));
}

void ConnectionPool::EndStatement(Session& s) {
  std::uint64_t statement;
  {
    std::lock_guard lock(mu_);
    std::lock_guard cut(s.cutMu_);
    const StatementCut::Act act = s.state_.WantEnd(Clock::now() + kKillWithin, s.identity_.known());
    statement = s.state_.statement();
    ActLocked(s.shared_from_this(), act);
    if (act != StatementCut::Act::kKill) return;
  }
  std::unique_lock lock(s.cutMu_);
  s.cutCv_.wait(lock, [&] { return s.state_.EndDone(statement); });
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
        if (!s->abandoned_) continue;
        {
          std::lock_guard cut(s->cutMu_);
          if (s->state_.cut()) continue;
        }
        bool gone = false;
        try {
          gone = s->abandoned_();
        } catch (...) {
        }
        if (gone) CutLocked(s, now + kKillWithin, /*forStop=*/false);
      }
    }
    // A statement not ended in the database by its deadline is cut off at
    // this end: the thread that waits for it goes on, and the session
    // becomes an orphan the control session ends when it can.
    auto wake = Clock::time_point::max();
    for (const auto& s : cuts_) {
      std::lock_guard cut(s->cutMu_);
      if (s->state_.ShutDownIfPast(now)) {
        if (s->cutSocket_ >= 0) ::shutdown(s->cutSocket_, SHUT_RDWR);
        s->cutCv_.notify_all();
      } else {
        wake = std::min(wake, s->state_.Deadline());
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

// ------------------------------------------------------ the control thread

void ConnectionPool::Control() {
  std::unique_lock lock(mu_);
  while (!closing_) {
    Round round = TakeRound();
    lock.unlock();
    round.served.clear();
    // Kills first: a request cut off, or a cursor left, waits for its kill.
    SendKills(round);
    JudgeOrphans(round);
    KeepControlSession(round);
    lock.lock();
    Settle(round);
    const bool used = round.wanted;
    const auto wake = round.wake;
    const std::string news = std::move(round.news);
    lock.unlock();
    if (!news.empty()) LogLine(news);
    round = {};  // sessions let go of for the last time close with no lock held
    lock.lock();
    if (!used && cuts_.empty() && orphans_.empty())
      controlWake_.wait(lock, [&] { return closing_ || controlWork_; });  // not used yet: nothing to keep
    else
      controlWake_.wait_until(lock, wake, [&] { return closing_ || controlWork_; });
  }
  // Closing: nobody waits for what was not done.
  for (auto& o : orphans_) *o.ended = true;
  settled_.notify_all();
}

ConnectionPool::Round ConnectionPool::TakeRound() {
  const auto now = Clock::now();
  Round round;
  round.wake = now + kControlLooksEvery;
  controlWork_ = false;
  killsWaiting_ = false;
  for (auto it = cuts_.begin(); it != cuts_.end();) {
    Session& s = **it;
    std::lock_guard cut(s.cutMu_);
    if (s.state_.Served()) {
      s.inCuts_ = false;
      round.served.push_back(std::move(*it));  // may be its last owner: let go of with no lock held
      it = cuts_.erase(it);
      continue;
    }
    if (const auto statement = s.state_.TakeKill(now))
      round.kills.push_back(Kill{*it, s.identity_, *statement, s.state_.Deadline()});
    else
      round.wake = std::min(round.wake, s.state_.NextKillAt());
    ++it;
  }
  for (auto it = orphans_.begin(); it != orphans_.end();) {
    if (it->nextTry <= now) {
      round.due.push_back(std::move(*it));
      it = orphans_.erase(it);
    } else {
      round.wake = std::min(round.wake, it->nextTry);
      ++it;
    }
  }
  round.wanted = started_;
  round.newSettings = controlGeneration_ != generation_;
  controlGeneration_ = generation_;
  return round;
}

void ConnectionPool::SendKills(Round& round) {
  if (round.newSettings) control_.Close();
  round.sent.assign(round.kills.size(), StatementCut::KillOutcome::kNotSent);
  for (std::size_t i = 0; i < round.kills.size(); ++i) {
    try {
      round.sent[i] = SendKill(round.kills[i]);
    } catch (...) {
    }
  }
}

StatementCut::KillOutcome ConnectionPool::SendKill(const Kill& kill) {
  auto pause = kOtherNodePause;
  for (bool again = false;; again = true) {
    if (closing_ || Clock::now() >= kill.by) return StatementCut::KillOutcome::kNotSent;
    if (again) {
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, kill.by - Clock::now()));
      pause *= 2;
    }
    if (!control_.Connected() && !ConnectControl(kill.by)) continue;
    switch (control_.Find(kill.who, kill.by)) {
      case ControlSession::Found::kThatSession:
        return control_.Kill(kill.who.threadId, /*wholeSession=*/false, kill.by);
      case ControlSession::Found::kGone:
        // Its node no longer has it: there is nothing left to end.
        return StatementCut::KillOutcome::kSent;
      case ControlSession::Found::kOtherNode:
        // Another node, which a new connect may leave behind.
        control_.Close();
        break;
      case ControlSession::Found::kLost:
        break;
    }
  }
}

void ConnectionPool::JudgeOrphans(Round& round) {
  round.verdicts.assign(round.due.size(), Verdict::kLater);
  for (std::size_t i = 0; i < round.due.size(); ++i) {
    // A kill that comes meanwhile goes first: the orphans left are looked
    // at again soon.
    if (closing_ || killsWaiting_) break;
    try {
      round.verdicts[i] = JudgeOrphan(round.due[i]);
    } catch (...) {
    }
  }
}

ConnectionPool::Verdict ConnectionPool::JudgeOrphan(Orphan& o) {
  // Orphans never connect the control session: that is kept connected on
  // its own, and a node that is gone is never looked for in a loop.
  if (!control_.Connected()) return Verdict::kLater;
  const auto by = Clock::now() + ControlSession::kTimeout;
  switch (control_.Find(o.who, by)) {
    case ControlSession::Found::kGone:
      return Verdict::kEnded;
    case ControlSession::Found::kThatSession:
      // KILL comes back once the thread has been told; it ends a moment
      // later, after rolling back what it had begun.
      if (!o.killed && control_.Kill(o.who.threadId, /*wholeSession=*/true, by) != StatementCut::KillOutcome::kSent)
        return Verdict::kLater;
      o.killed = true;
      return Verdict::kKilled;
    case ControlSession::Found::kOtherNode:
      return Verdict::kOtherNode;
    case ControlSession::Found::kLost:
      break;
  }
  return Verdict::kLater;
}

void ConnectionPool::KeepControlSession(Round& round) {
  if (round.wanted && !closing_) {
    const auto now = Clock::now();
    // Kept connected, so a kill never waits for a connect, nor needs room in
    // a database that others have filled; pinged before the database would
    // reap it as idle.
    if (!control_.KeepAlive(now) && now >= reconnectAt_) {
      try {
        ConnectControl(now + ControlSession::kTimeout);
      } catch (...) {
      }
    }
    if (!control_.Connected()) round.wake = std::min(round.wake, reconnectAt_);
    round.wake = std::min(round.wake, control_.PingDue());
  }
  const NodeIdentity& node = control_.node();
  if (node.known() && !node.Same(reached_)) {
    round.newNode = true;
    reached_ = node;
  }
  // Read again when the control session reaches another node than the one
  // they were read on (a failover, a restart: a bank may have changed them
  // meanwhile), or none were read yet.
  if (control_.Connected() && DescribingWanted(control_.node())) {
    Describe([&](const CallBound& bound) { return control_.Describe(bound.by); }, control_.node());
  }
}

bool ConnectionPool::ConnectControl(Clock::time_point by) {
  switch (control_.Connect(CallBound{by, [this] { return closing_.load(); }})) {
    case ControlSession::Connecting::kConnected:
      reconnectPause_ = std::chrono::milliseconds(0);
      return true;
    case ControlSession::Connecting::kNoRoom:
      if (AdoptIdleSession()) return true;
      break;
    case ControlSession::Connecting::kFailed:
      break;
  }
  reconnectPause_ = std::min<std::chrono::milliseconds>(
      kReconnectAtMost, reconnectPause_.count() == 0 ? kReconnectFirst : reconnectPause_ * 2);
  reconnectAt_ = Clock::now() + reconnectPause_;
  return false;
}

// The database has no room for a control session: one of the pool's idle
// sessions, connected already under the same account, becomes it, rather
// than leave a cut unsent. Its place goes with it: the control session is
// kept besides the pool's places.
bool ConnectionPool::AdoptIdleSession() {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mu_);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if ((*it)->droppedWhileIdle()) continue;
      s = *it;
      idle_.erase(std::next(it).base());
      break;
    }
    if (!s) return false;
    --out_;
    cv_.notify_one();
  }
  int socket = -1;
  SessionIdentity who;
  std::chrono::seconds idleLimit{0};
  const std::string database = s->database();
  MYSQL* m = s->HandOver(&socket, &who, &idleLimit);
  control_.Adopt(m, socket, who, idleLimit, database);
  return true;
}

void ConnectionPool::Settle(Round& round) {
  const auto now = Clock::now();
  for (std::size_t i = 0; i < round.kills.size(); ++i) {
    Session& s = *round.kills[i].session;
    {
      std::lock_guard cut(s.cutMu_);
      s.state_.KillDone(round.kills[i].statement, round.sent[i], now);
    }
    s.cutCv_.notify_all();
  }
  bool placeFreed = false;
  for (std::size_t i = 0; i < round.due.size(); ++i) {
    Orphan& o = round.due[i];
    Verdict verdict = round.verdicts[i];
    if (o.generation != generation_) verdict = Verdict::kEnded;  // it served old settings: nothing names it now
    const bool freesPlace = o.holdsPlace && (verdict == Verdict::kEnded || verdict == Verdict::kOtherNode);
    if (freesPlace) {
      --out_;
      o.holdsPlace = false;
      placeFreed = true;
    }
    if (verdict == Verdict::kEnded || verdict == Verdict::kOtherNode) {
      *o.ended = true;  // a read waiting for it goes on: nothing of it runs where it will run
      if (verdict == Verdict::kEnded) continue;
    }
    // One on another node waits for the control session to reach its node.
    o.nextTry = verdict == Verdict::kKilled    ? now + kEndedSoon
                : verdict == Verdict::kLater   ? now + kReachLater
                                               : Clock::time_point::max();
    try {
      orphans_.push_back(std::move(o));
    } catch (...) {
      if (o.holdsPlace) {
        --out_;
        placeFreed = true;
      }
    }
  }
  if (round.newNode) {
    // Another node is reached: those found elsewhere are judged there.
    for (auto& o : orphans_)
      if (!o.holdsPlace) o.nextTry = now;
  }
  // Orphans on other nodes hold nothing; of them, only as many as the pool
  // has places are remembered, the oldest forgotten first.
  auto elsewhere = static_cast<std::size_t>(
      std::count_if(orphans_.begin(), orphans_.end(), [](const Orphan& o) { return !o.holdsPlace; }));
  for (auto it = orphans_.begin(); it != orphans_.end() && elsewhere > max_;) {
    if (it->holdsPlace) {
      ++it;
    } else {
      it = orphans_.erase(it);
      --elsewhere;
    }
  }
  if (placeFreed) {
    cv_.notify_all();
    settled_.notify_all();
  }
  const std::size_t held = OrphanPlacesLocked();
  if (held != loggedOrphanPlaces_) {
    loggedOrphanPlaces_ = held;
    const std::string where = control_.where().empty() ? "" : " " + control_.where();
    round.news = "database" + where + ": " + std::to_string(held) + " of " + std::to_string(max_) +
                 " places held by sessions lost in the middle of a statement, until they have ended there";
  }
  for (const auto& o : orphans_) round.wake = std::min(round.wake, o.nextTry);
  // Look again at once when kills or orphans were seen to: more may have come.
  if (!round.kills.empty() || !round.due.empty() || round.newNode) round.wake = now;
}

std::size_t ConnectionPool::OrphanPlacesLocked() const {
  return static_cast<std::size_t>(
      std::count_if(orphans_.begin(), orphans_.end(), [](const Orphan& o) { return o.holdsPlace; }));
}

// ------------------------------------------------------------ the stop

void ConnectionPool::CancelWork(Clock::time_point by) {
  {
    std::lock_guard lock(mu_);
    cancelling_ = true;
    for (const auto& s : leased_) CutLocked(s, by, /*forStop=*/true);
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
    controlWork_ = true;
    controlWake_.notify_one();  // the control session connects with the new settings
  }
  {
    // Another database, maybe: described again on the next connect.
    std::lock_guard lock(indexesMu_);
    indexes_.reset();
    describedOn_ = {};
    failedToDescribe_ = false;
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

bool ConnectionPool::DescribingWanted(const NodeIdentity& node) {
  std::lock_guard lock(indexesMu_);
  if (describing_) return false;
  // None yet: the first request reads them, or, once a read failed, the
  // control thread now and then.
  if (!indexes_) return failedToDescribe_ && Clock::now() >= describeAgainAt_;
  return !describedOn_.Same(node);
}

void ConnectionPool::Describe(const std::function<TableIndexes(const CallBound&)>& read, const NodeIdentity& node) {
  {
    std::lock_guard lock(indexesMu_);
    if (describing_) return;
    describing_ = true;
  }
  std::shared_ptr<const TableIndexes> described;
  try {
    described = std::make_shared<const TableIndexes>(read(CallBound{Clock::now() + kDescribeWithin, nullptr}));
  } catch (const std::exception& e) {
    // Reads are classed whole meanwhile, and it is tried again later.
    LogLine(std::string("error: the database's indexes could not be read: ") + e.what());
  }
  std::lock_guard lock(indexesMu_);
  describing_ = false;
  failedToDescribe_ = !described;
  if (!described) {
    describeAgainAt_ = Clock::now() + kDescribeAgainAfter;
    return;
  }
  indexes_ = std::move(described);
  describedOn_ = node;
}

void ConnectionPool::DescribeOn(Session& s) {
  {
    std::lock_guard lock(indexesMu_);
    if (indexes_ || describing_) return;
  }
  bool unusable = false;
  Describe(
      [&](const CallBound& bound) {
        // On the request's own session, given up when its work is cut off.
        CallBound onSession{bound.by, [&] { return s.cut(); }};
        try {
          return ReadTableIndexes(s.handle(), s.database(), SchemasToDescribe(s.database()), onSession);
        } catch (const DbError& e) {
          unusable = IsConnectionLost(e.code());
          throw;
        }
      },
      s.identity_.node);
  if (unusable) s.disconnect();  // its next statement connects afresh
}

}  // namespace lumora
