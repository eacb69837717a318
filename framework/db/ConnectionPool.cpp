#include "framework/db/ConnectionPool.h"

#include <errmsg.h>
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
// A kill that reaches another node than its session's (or an earlier run of
// it) connects again after a pause that doubles from this, so a load
// balancer is not flooded.
constexpr std::chrono::milliseconds kOtherNodePause{20};
// How long a session closed here is waited for to end in the database (the
// server closes the connection once it has): a moment, unless a statement
// still runs there.
constexpr std::chrono::milliseconds kEndHeardWithin{200};
// The description of the indexes is read within this.
constexpr std::chrono::seconds kDescribeWithin{5};
// The plan of a statement that ran long is asked for within this: the
// database plans a statement in moments, unless it waits for a table
// another session alters.
constexpr std::chrono::seconds kPlanWithin{2};

DbError CutError(const Session& s) {
  return DbError(kErQueryInterrupted, s.cancelled() ? kStoppingText : kGivenUpText);
}

}  // namespace

ConnectionPool::ConnectionPool(Session::SettingsProvider provider, std::size_t maxSessions, bool describe)
    : provider_(std::move(provider)), max_(maxSessions), describes_(describe), places_(maxSessions),
      orphans_(maxSessions), control_(provider_) {
  EnsureConnectorLibrary();
  watcher_ = std::thread([this] { Watch(); });
  controller_ = std::thread([this] { Control(); });
  if (describes_) describer_ = std::thread([this] { Describe(); });
}

ConnectionPool::~ConnectionPool() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  control_.ShutDown();  // a call on a node that stopped answering returns at once
  watchWake_.notify_all();
  handedOver_.notify_all();
  controlWake_.notify_all();
  description_.Wake();
  watcher_.join();
  controller_.join();
  if (asker_.joinable()) asker_.join();  // its connect gives up on closing_ at once
  if (describer_.joinable()) describer_.join();
  std::vector<std::shared_ptr<Session>> idle, cuts;
  {
    std::lock_guard lock(mu_);
    idle.swap(idle_);
    cuts.swap(cuts_);
    if (handedToDescriber_) idle.push_back(std::move(handedToDescriber_));
  }
  // Let go of here, with no lock held: each closes and gives its place back.
}

ConnectionPool::Lease& ConnectionPool::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    if (pool_ && session_) pool_->release(std::move(session_));
    pool_ = o.pool_;
    session_ = std::move(o.session_);
    o.pool_ = nullptr;
  }
  return *this;
}

ConnectionPool::Lease::~Lease() {
  if (pool_ && session_) pool_->release(std::move(session_));
}

void ConnectionPool::LendLocked(const std::shared_ptr<Session>& s, std::function<bool()> abandoned) {
  const bool watched = abandoned != nullptr;
  leased_.push_back(Lent{s, std::move(abandoned)});
  if (watched) {
    ++watched_;
    // Requests come one after another: the watcher goes on looking for a
    // while after the last, and is woken only once it has stopped.
    if (resting_) watchWake_.notify_one();
  }
}

ConnectionPool::Lent* ConnectionPool::LentOf(const Session& s) {
  const auto it =
      std::find_if(leased_.begin(), leased_.end(), [&](const Lent& l) { return l.session.get() == &s; });
  return it == leased_.end() ? nullptr : &*it;
}

bool ConnectionPool::CurrentLocked(const Session& s) const { return s.settingsGeneration() == generation_; }

std::shared_ptr<Session> ConnectionPool::TakeIdle(std::unique_lock<std::mutex>& lock, const CallBound& patience,
                                                  bool* gaveUp, bool mayAsk) {
  while (!idle_.empty()) {
    std::shared_ptr<Session> s = std::move(idle_.back());
    idle_.pop_back();
    const auto now = Clock::now();
    // Used within the last second: handed over as it is (its first
    // statement still replaces it if the database has closed it since).
    // Every session idle here is of the current settings: a change of them
    // closes them all, and none goes back here once it has come.
    if (s->IdleFor(now) <= kCheckAfterIdle) return s;
    lock.unlock();
    if (s->droppedWhileIdle()) {
      // The database closed it (its idle timeout, an administrator): gone
      // there, so its place is free once it is closed here.
      s->disconnect();
      s.reset();
      lock.lock();
      continue;
    }
    auto elsewhere = HealthCheck::Verdict::kNothing;
    const CheckOutcome outcome =
        s->Check(Clock::now() + kCheckWithin, patience, [this, mayAsk, &elsewhere](Clock::time_point sent) {
          elsewhere = AnsweredElsewhere(HealthCheck::Wait::kCheck, sent, mayAsk);
          return elsewhere != HealthCheck::Verdict::kNothing;
        });
    if (outcome == CheckOutcome::kAnswers) {
      lock.lock();
      // The settings may have changed while it was checked, the lock let go
      // of: a session of the settings of before serves nobody.
      if (CurrentLocked(*s)) return s;
      lock.unlock();
      s->disconnect();
      s.reset();
      lock.lock();
      continue;
    }
    // Whatever the database still holds of it is ended there (or found gone)
    // by the control session: its place passes to an orphan.
    std::vector<std::shared_ptr<Session>> older;
    if (outcome == CheckOutcome::kSilent && elsewhere != HealthCheck::Verdict::kRefused) {
      // Its way is gone (its host acknowledged nothing, or the database
      // answered elsewhere on a connection that logged in, and not here),
      // and no session not heard from for as long can have fared better;
      // each would need a check of its own, one after another. A database
      // that only refused a connect for want of room has no room to replace
      // them: they stay, each checked when a request takes it.
      lock.lock();
      for (auto it = idle_.begin(); it != idle_.end();) {
        if ((*it)->IdleFor(now) > kCheckAfterIdle) {
          older.push_back(std::move(*it));
          it = idle_.erase(it);
        } else {
          ++it;
        }
      }
      lock.unlock();
    }
    s->abandon();
    for (const auto& o : older) o->abandon();
    s.reset();
    older.clear();
    lock.lock();
    if (outcome == CheckOutcome::kGaveUp) {
      *gaveUp = true;  // its borrower no longer waits (given up, the stop, its wait over)
      return nullptr;
    }
  }
  return nullptr;
}

ConnectionPool::Lease ConnectionPool::acquire(std::function<bool()> abandoned, bool bounded) {
  const auto waitUntil = Clock::now() + kWaitForSession;
  // A check of a session on a database that is slow, but there, is waited
  // for as long as the request waits for a session at all.
  const CallBound patience{waitUntil, [&] { return closing_ || cancelling_ || (abandoned && abandoned()); }};

  for (;;) {
    std::shared_ptr<Session> s;
    bool probe = false;  // this connect asks whether the database has room again
    {
      std::unique_lock lock(mu_);
      if (!started_) {
        started_ = true;  // the control session connects now, off this path
        controlWork_ = true;
        controlWake_.notify_one();
        if (describes_) description_.Used(Clock::now());
      }
      for (;;) {
        if (cancelling_) throw DbError(kErQueryInterrupted, kStoppingText);
        bool gaveUp = false;
        if ((s = TakeIdle(lock, patience, &gaveUp, /*mayAsk=*/true))) {
          // Its check let go of the lock a moment: the stop may have come.
          if (!cancelling_) break;
          idle_.push_back(std::move(s));
        }
        if (cancelling_) throw DbError(kErQueryInterrupted, kStoppingText);
        if (gaveUp) {
          if (abandoned && abandoned()) throw DbError(kErQueryInterrupted, kGivenUpText);
          // Its whole wait on a database that answered nowhere: out of
          // reach, not full.
          throw DbError::NotAnswering(kWaitForSession);
        }
        const auto now = Clock::now();
        if (const Places::Taken taken = places_.Take(now); taken != Places::Taken::kNo) {
          try {
            s = std::make_shared<Session>(provider_, static_cast<SessionHome*>(this), /*placeTaken=*/true);
          } catch (...) {
            places_.Give();
            if (taken == Places::Taken::kAsProbe) places_.ProbeOver(false);
            throw;
          }
          probe = taken == Places::Taken::kAsProbe;
          break;
        }
        // No room in the database, and no session of the pool's that could
        // come back: refused at once.
        if (const DbError* refusal = places_.RefuseAtOnce(now, leased_.empty())) throw *refusal;
        if (now >= waitUntil) throw DbError::NoSessionFree();
        // A request given up meanwhile waits no longer.
        if (abandoned && abandoned()) throw DbError(kErQueryInterrupted, kGivenUpText);
        cv_.wait_until(lock, places_.LookAgainBy(now, std::min(waitUntil, now + kWatchEvery)));
      }
      try {
        LendLocked(s, abandoned);  // from here CancelWork reaches it, also while it connects
      } catch (...) {
        idle_.push_back(s);  // the room it had before
        throw;
      }
    }
    s->ServeBounded(bounded);
    s->ServeRequest(waitUntil);  // what is left of the wait bounds every connect the request makes, this one too
    Lease lease(this, s);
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
          pool.places_.ProbeOver(roomFound);
        }
        pool.cv_.notify_all();
      }
    } probeOver{*this, probe};
    try {
      lease->connect();
      probeOver.roomFound = true;
      // The settings changed while it connected: it may have reached the
      // database of the settings of before. It connects again, with the new,
      // within the request's wait however often they change.
      while (lease->settingsGeneration() != generation_) {
        const DbError keptChanging(CR_CONNECTION_ERROR,
                                   "the connection's settings kept changing while a session connected");
        if (Clock::now() >= waitUntil) throw keptChanging;
        try {
          lease->connect();
        } catch (const DbError& e) {
          // Its wait ran out in this connect, as in every one before.
          if (!e.noRoom() && Clock::now() >= waitUntil) throw keptChanging;
          throw;
        }
      }
      // Nothing known of the indexes yet (the pool's first session, or the
      // first since the settings changed): read before the request's work,
      // so the requests after it are classed by them.
      if (describes_ && !description_.Current()) DescribeWith(*lease);
      return lease;
    } catch (const DbError& e) {
      if (!e.noRoom()) throw;
      std::lock_guard lock(mu_);
      // No room in the database for one more: not asked again for a moment,
      // and the request waits for a session of the pool's own, if one is in
      // use and may come back.
      places_.Refused(e, Clock::now());
      if (leased_.size() <= 1 && idle_.empty()) throw;
      if (Lent* l = LentOf(*s); l && l->abandoned) {
        abandoned = std::move(l->abandoned);
        l->abandoned = nullptr;
        --watched_;
      }
    }
    // The lease goes (its session, never connected, with it); the wait goes on.
  }
}

void ConnectionPool::release(std::shared_ptr<Session> s) {
  {
    std::lock_guard lock(mu_);
    if (Lent* l = LentOf(*s); l && l->abandoned) {
      l->abandoned = nullptr;
      --watched_;
    }
  }
  const bool goesOn = s->ComeBack();
  bool kept = false;
  {
    std::lock_guard lock(mu_);
    leased_.erase(std::find_if(leased_.begin(), leased_.end(), [&](const Lent& l) { return l.session == s; }));
    // A session cut off for the stop while it was given back is not handed
    // out again: this check and the cut both hold mu_, so it sees every cut
    // made while the session was leased; nor is one of the settings of
    // before a change (invalidate holds mu_ too).
    if (goesOn && CurrentLocked(*s) && s->connected() && !s->cancelled()) {
      kept = true;
      // Only while its turn is still due: a request may have taken it (the
      // first read), and then the session serves the requests as before.
      if (describerWaits_ && !handedToDescriber_ && description_.NextDue() <= Clock::now()) {
        handedToDescriber_ = s;
        handedOver_.notify_one();
        return;
      }
      idle_.push_back(s);
    }
    cv_.notify_one();
  }
  if (!kept) s->disconnect();  // its place is free once it is closed
}

// ---------------------------------------------------- what sessions ask of it

std::uint64_t ConnectionPool::SettingsGeneration() const { return generation_; }

HealthCheck::Verdict ConnectionPool::AnsweredElsewhere(HealthCheck::Wait wait, Clock::time_point began,
                                                      bool mayAsk) {
  std::lock_guard lock(mu_);
  const HealthCheck::Verdict verdict = health_.WayGone(wait, began, Clock::now());
  if (verdict != HealthCheck::Verdict::kNothing) return verdict;
  if (mayAsk && health_.Want()) {
    controlWork_ = true;
    controlWake_.notify_one();
  }
  return verdict;
}

bool ConnectionPool::WayGone(Clock::time_point began) {
  // A connect is judged as a check is, once it has waited as long.
  if (Clock::now() - began < kCheckWithin) return false;
  return AnsweredElsewhere(HealthCheck::Wait::kConnect, began, /*mayAsk=*/true) != HealthCheck::Verdict::kNothing;
}

bool ConnectionPool::StillWanted(Session& s) {
  std::function<bool()> abandoned;
  {
    std::lock_guard lock(mu_);
    if (cancelling_) return false;
    const Lent* l = LentOf(s);
    if (!l || !l->abandoned) return true;
    abandoned = l->abandoned;
  }
  // Asked with the pool's lock let go: every write asks, and a look at a
  // client's connection is a system call the other requests need not wait
  // behind. The session stays lent meanwhile: only its own request, which
  // asks here, gives it back.
  bool gone = false;
  try {
    gone = abandoned();
  } catch (...) {
  }
  if (!gone) return true;
  std::lock_guard lock(mu_);
  if (const Lent* l = LentOf(s)) CutLocked(l->session, Clock::now() + kKillWithin, /*forStop=*/false);
  return false;
}

void ConnectionPool::TakePlace(const Session& s, Clock::time_point waitUntil) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (cancelling_ || s.cut()) throw CutError(s);
    const auto now = Clock::now();
    if (places_.TakeToReconnect(now)) return;
    if (now >= waitUntil) throw DbError::NoSessionFree();
    cv_.wait_until(lock, places_.LookAgainBy(now, std::min(waitUntil, now + kWatchEvery)));
  }
}

void ConnectionPool::GivePlace() {
  {
    std::lock_guard lock(mu_);
    places_.Give();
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
  std::shared_ptr<const bool> ended;
  if (who.known() && !closing_) {
    try {
      ended = orphans_.Add(who, generation_, Clock::now());
    } catch (...) {
    }
  }
  if (!ended) {
    // Nothing can name it to the database (or no memory to note it): its
    // place is free now, and the database ends the statement only once it
    // writes to the session again.
    places_.Give();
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

void ConnectionPool::EndStatement(Session& s) {
  std::uint64_t statement = 0;
  {
    std::lock_guard lock(mu_);
    if (s.AskEnd(Clock::now() + kKillWithin, &statement) != StatementCut::Act::kKill) return;
    WantKillLocked(s.shared_from_this());
  }
  s.WaitForEnd(statement);
}

void ConnectionPool::BoundedReadRanLong(std::string_view statement) {
  if (describes_) description_.RanLong(Clock::now(), statement);
}

// ------------------------------------------------------------- cuts

void ConnectionPool::WantKillLocked(const std::shared_ptr<Session>& s) {
  if (std::find(cuts_.begin(), cuts_.end(), s) == cuts_.end()) {
    try {
      cuts_.push_back(s);
    } catch (...) {
      // No memory to note it: cut off at this end at once.
      Clock::time_point ignored;
      s->CutOffIfPast(Clock::time_point::max(), &ignored);
      return;
    }
  }
  killsWaiting_ = true;
  controlWork_ = true;
  controlWake_.notify_one();
  watchWake_.notify_one();
}

void ConnectionPool::CutLocked(const std::shared_ptr<Session>& s, Clock::time_point by, bool forStop) {
  if (s->CutWork(by, forStop) == StatementCut::Act::kKill) WantKillLocked(s);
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
      for (const Lent& l : leased_) {
        if (!l.abandoned || l.session->cut()) continue;
        bool gone = false;
        try {
          gone = l.abandoned();
        } catch (...) {
        }
        if (gone) CutLocked(l.session, now + kKillWithin, /*forStop=*/false);
      }
    }
    // A statement not ended in the database by its deadline is cut off at
    // this end: the thread that waits for it goes on, and the session
    // becomes an orphan the control session ends when it can.
    auto wake = Clock::time_point::max();
    for (const auto& s : cuts_) {
      Clock::time_point deadline;
      if (!s->CutOffIfPast(now, &deadline)) wake = std::min(wake, deadline);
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
    const auto roundBegan = Clock::now();
    auto wake = roundBegan + kControlLooksEvery;

    // Kills first, and again as soon as more come: nothing else the control
    // session does waits in front of them.
    std::vector<std::shared_ptr<Session>> served;
    std::vector<Kill> kills = TakeKills(roundBegan, served);
    const bool newSettings = controlGeneration_ != generation_;
    controlGeneration_ = generation_;
    lock.unlock();
    served.clear();
    if (newSettings) control_.Close();
    SendKills(kills);
    lock.lock();
    SettleKills(kills);
    lock.unlock();
    kills.clear();  // sessions let go of for the last time close with no lock held
    lock.lock();
    if (closing_) break;
    if (killsWaiting_) continue;

    // Then the orphans due, one at a time, given up for a kill that comes.
    std::vector<Orphans::Orphan> due = orphans_.TakeDue(Clock::now());
    if (!due.empty()) {
      std::vector<Orphans::Verdict> verdicts;
      lock.unlock();
      JudgeOrphans(due, verdicts);
      lock.lock();
      if (const std::size_t freed = orphans_.Settle(due, verdicts, generation_, Clock::now())) {
        places_.Give(freed);
        cv_.notify_all();
      }
      settled_.notify_all();
      wake = Clock::now();  // more may have come meanwhile
    }
    if (closing_) break;
    if (killsWaiting_) continue;

    // Then the database's health: what is out on the control session (a
    // ping, or a look or a kill left out), and the question a wait wants.
    // Neither waits for the database: a kill that comes meanwhile goes next
    // (waiting, within its own bound, only for what is out on the control
    // session: see the header).
    WatchTheDatabase(lock);
    if (closing_) break;
    if (killsWaiting_) continue;

    // Then the statements that have had no answer for a while.
    LookUpQuietStatements(lock);
    if (closing_) break;
    if (killsWaiting_) continue;

    // Then the control session itself.
    const bool wanted = started_;
    lock.unlock();
    bool nodeChanged = false;
    if (wanted && !closing_) {
      // Kept connected, so a kill seldom waits for a connect, or needs room
      // in a database that others have filled (only one that gives up what
      // has been out past the I/O timeout connects, in SendKill); pinged
      // before the database would reap it as idle.
      if (!control_.KeepAlive(Clock::now()) && Clock::now() >= reconnectAt_) {
        try {
          ConnectControl(Clock::now() + ControlSession::kTimeout);
        } catch (...) {
        }
      }
      const NodeIdentity& node = control_.node();
      if (node.known() && !node.Same(reached_)) {
        // Another node than the one reached before (the first one reached
        // is no change: what was read on the first session stands).
        nodeChanged = reached_.known();
        reached_ = node;
      }
    }
    if (nodeChanged && describes_) description_.NodeChanged(Clock::now());
    lock.lock();
    if (nodeChanged) {
      orphans_.NodeReached(Clock::now());  // those found elsewhere are judged there
      wake = Clock::now();
    }
    std::string news;
    if (const std::size_t held = orphans_.PlacesHeld(); held != loggedOrphanPlaces_) {
      loggedOrphanPlaces_ = held;
      const std::string where = control_.where().empty() ? "" : " " + control_.where();
      news = "database" + where + ": " + std::to_string(held) + " of " + std::to_string(max_) +
             " places held by sessions lost in the middle of a statement, until they have ended there";
    }
    if (!news.empty()) {
      lock.unlock();
      LogLine(news);
      lock.lock();
    }
    for (const auto& s : cuts_) wake = std::min(wake, s->NextKillAt());  // a kill to send again
    wake = std::min(wake, orphans_.NextDue());
    wake = std::min(wake, health_.NextAt());
    if (wanted) {
      wake = std::min(wake, control_.NextDue());
      if (!control_.open()) wake = std::min(wake, reconnectAt_);
    }
    const auto woken = [&] { return closing_ || controlWork_; };
    if (!started_ && cuts_.empty() && orphans_.empty())
      controlWake_.wait(lock, woken);  // not used yet: nothing to keep
    else
      controlWake_.wait_until(lock, wake, woken);
  }
  // Closing: nobody waits for what was not done.
  orphans_.EndAll();
  settled_.notify_all();
}

std::vector<ConnectionPool::Kill> ConnectionPool::TakeKills(Clock::time_point now,
                                                            std::vector<std::shared_ptr<Session>>& served) {
  controlWork_ = false;
  killsWaiting_ = false;
  std::vector<Kill> kills;
  for (auto it = cuts_.begin(); it != cuts_.end();) {
    if ((*it)->KillsServed()) {
      served.push_back(std::move(*it));  // may be its last owner: let go of with no lock held
      it = cuts_.erase(it);
      continue;
    }
    if (auto order = (*it)->TakeKill(now)) kills.push_back(Kill{*it, std::move(*order)});
    ++it;
  }
  return kills;
}

void ConnectionPool::SendKills(std::vector<Kill>& kills) {
  for (Kill& kill : kills) {
    try {
      kill.outcome = SendKill(kill.order);
    } catch (...) {
      kill.outcome = StatementCut::KillOutcome::kNotSent;
    }
  }
}

void ConnectionPool::SettleKills(std::vector<Kill>& kills) {
  const auto now = Clock::now();
  for (Kill& kill : kills) kill.session->KillDone(kill.order.statement, kill.outcome, now);
}

StatementCut::KillOutcome ConnectionPool::SendKill(const KillOrder& kill) {
  auto pause = kOtherNodePause;
  for (bool again = false;; again = true) {
    if (closing_ || Clock::now() >= kill.by) return StatementCut::KillOutcome::kNotSent;
    if (again) {
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, kill.by - Clock::now()));
      pause *= 2;
    }
    // A kill needs the control session: what has been out on it past its
    // I/O timeout gives it up, and the kill connects one on its way.
    if (!control_.Connected() && ConnectControl(kill.by) != ControlSession::Connecting::kConnected) continue;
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
      case ControlSession::Found::kStale:  // closed: a new connect reaches the node's current run
      case ControlSession::Found::kLost:
        break;
      case ControlSession::Found::kBusy:
        // What was out (a ping, or a look or a kill left out) had no answer
        // within the call's bound, or this kill's own look has none yet:
        // neither would the kill have had, on a database that is slow.
        // Looked for again while its deadline allows (its own look, left
        // out, is not sent again: its answer is taken when it comes).
        break;
    }
  }
}

void ConnectionPool::JudgeOrphans(std::vector<Orphans::Orphan>& due, std::vector<Orphans::Verdict>& verdicts) {
  verdicts.assign(due.size(), Orphans::Verdict::kLater);
  if (closing_ || killsWaiting_) return;
  // Lost sessions need the control session: what is out is read first if
  // its answer came, and given up when it is past its timeout (the session
  // is then connected again at the round's end, for the next round to judge
  // them). Orphans never connect it themselves: a node that is gone is never
  // looked for in a loop.
  if (!control_.Connected()) return;
  for (std::size_t i = 0; i < due.size(); ++i) {
    // A kill that comes meanwhile goes first. Nothing waits here for what
    // is out (a ping, or a look left out), which may never be answered (its
    // way gone): the round goes on to judge it, and the orphans left are
    // looked at again in a later round, as are they all once the control
    // session is lost.
    if (closing_ || killsWaiting_ || !control_.open() || control_.Outstanding()) break;
    try {
      verdicts[i] = JudgeOrphan(due[i]);
    } catch (...) {
    }
  }
}

Orphans::Verdict ConnectionPool::JudgeOrphan(Orphans::Orphan& o) {
  const auto by = Clock::now() + ControlSession::kTimeout;
  switch (control_.Find(o.who, by)) {
    case ControlSession::Found::kGone:
      return Orphans::Verdict::kEnded;
    case ControlSession::Found::kThatSession:
      // KILL comes back once the thread has been told; it ends a moment
      // later, after rolling back what it had begun.
      if (!o.killed && control_.Kill(o.who.threadId, /*wholeSession=*/true, by) != StatementCut::KillOutcome::kSent)
        return Orphans::Verdict::kLater;
      return Orphans::Verdict::kKilled;
    case ControlSession::Found::kOtherNode:
      return Orphans::Verdict::kOtherNode;
    case ControlSession::Found::kStale:  // closed: judged again once it reaches the node's current run
    case ControlSession::Found::kLost:
    case ControlSession::Found::kBusy:  // what is out, or its own look, has no answer yet
      break;
  }
  return Orphans::Verdict::kLater;
}

ControlSession::Connecting ConnectionPool::ConnectControl(Clock::time_point by) {
  const ControlSession::Connecting outcome = control_.Connect(CallBound{by, [this] { return closing_.load(); }});
  switch (outcome) {
    case ControlSession::Connecting::kConnected:
      reconnectPause_ = std::chrono::milliseconds(0);
      return outcome;
    case ControlSession::Connecting::kNoRoom:
      if (AdoptIdleSession()) {
        reconnectPause_ = std::chrono::milliseconds(0);
        return ControlSession::Connecting::kConnected;
      }
      break;
    case ControlSession::Connecting::kFailed:
      break;
  }
  reconnectPause_ = std::min<std::chrono::milliseconds>(
      kReconnectAtMost, reconnectPause_.count() == 0 ? kReconnectFirst : reconnectPause_ * 2);
  reconnectAt_ = Clock::now() + reconnectPause_;
  return outcome;
}

void ConnectionPool::WatchTheDatabase(std::unique_lock<std::mutex>& lock) {
  // The control session is this thread's: looked at with the lock let go.
  // Nothing here needs it, so what is out on it, however late, keeps it.
  lock.unlock();
  const bool wasOut = control_.Outstanding().has_value();
  const bool connected = control_.Standing();  // reads the answer of what is out, if it came
  const std::optional<ControlSession::PingAnswer> answer = control_.TakePingAnswer();
  const std::optional<Clock::time_point> out = connected ? control_.Outstanding() : std::nullopt;
  const bool pingOut = out && control_.PingOutstanding();
  const PeerState peer = out ? PeerStateOf(control_.socket()) : PeerState{};
  lock.lock();
  if (answer) health_.Answered(answer->sent, answer->at, HealthCheck::Answer::kPing);
  bool gone = wasOut && !connected;  // it failed, and the session with it
  if (out) {
    // What is out is judged as a session's check is, whoever asked (a wait,
    // or what is out itself once overdue): its way is gone when its host
    // took nothing in, or when the question's login reached a later run of
    // the control session's node (which holds nothing of the earlier run's
    // sessions, as lost sessions are judged: see JudgeSession). A ping is
    // judged gone by any login elsewhere since, as a proxy's health check
    // judges a server by a no-op exchange; a look or a kill left out is
    // answered only once the database has run it, so a login on the same
    // run, or on another node, says nothing of its way. A refusal for want
    // of room does not close it: no control session could be had in its
    // place but one of the pool's. Past the session's I/O timeout what is
    // out is given up when a call needs the session, as a connector's read
    // timeout bounds a call (see ControlSession): the database is asked no
    // more for it.
    const auto now = Clock::now();
    const bool due = now >= *out + kCheckWithin;
    const bool timedOut = now >= *out + ControlSession::kIoTimeout;
    const bool answeredElsewhere =
        questionReached_.LaterRunThan(control_.node()) ||
        (pingOut && health_.WayGone(HealthCheck::Wait::kCheck, *out, now) == HealthCheck::Verdict::kGone);
    if (JudgeCheck(PingSoFar::kWaiting, due, /*patienceOver=*/false, peer, answeredElsewhere)) {
      lock.unlock();
      control_.Close();  // connected again with the control session's own schedule
      lock.lock();
      gone = true;
    } else if (due && !timedOut) {
      health_.Want();
    }
  }
  if (gone) health_.PingLost();
  // Sessions lost in the middle of a statement have the control session
  // first: while any waits to be judged, the question connects of its own
  // rather than put a ping out in front of them.
  const bool canPing = connected && !gone && !out && orphans_.PlacesHeld() == 0;
  switch (health_.Next(Clock::now(), canPing)) {
    case HealthCheck::Step::kNone:
      break;
    case HealthCheck::Step::kPing: {
      lock.unlock();
      const bool sent = control_.SendPing();
      lock.lock();
      if (!sent) health_.PingLost();
      break;
    }
    case HealthCheck::Step::kConnect: {
      const auto began = Clock::now();
      lock.unlock();
      // The last question's connect has told its outcome by now.
      if (asker_.joinable()) asker_.join();
      try {
        asker_ = std::thread([this, began] { AskByConnecting(began); });
        lock.lock();
      } catch (...) {
        lock.lock();
        health_.ConnectOver();  // no thread to be had: asked again later
      }
      break;
    }
  }
}

void ConnectionPool::AskByConnecting(Clock::time_point began) {
  std::optional<Clock::time_point> refusedAt;
  NodeIdentity reached;
  try {
    const ConnectSettings settings = provider_();
    ConnectOptions options;
    options.connectTimeoutSeconds = static_cast<unsigned>(ControlSession::kTimeout.count());
    options.withDatabase = false;
    options.asksWhoItIs = false;  // a login is the answer: nothing is asked on it
    options.bound = CallBound{began + ControlSession::kTimeout, [this] { return closing_.load(); }};
    const ConnectAttempt c = ConnectSession(settings, options);
    const std::unique_ptr<MYSQL, decltype(&mysql_close)> closed(c.handle, &mysql_close);  // ended there at once
    const auto at = Clock::now();
    if (c.ok) {
      {
        std::lock_guard lock(mu_);
        health_.Answered(began, at, HealthCheck::Answer::kLogin);  // counts at once, whatever it says next
      }
      // Which run of which node it reached: a later run than the control
      // session's holds nothing of what the control session has out.
      reached = AskNode(c.handle, options.bound);
    } else if (!c.gaveUp && IsNoRoom(c.code)) {
      refusedAt = at;
    }
  } catch (...) {
    // No settings to be had now (a profile being edited), no memory: no answer.
  }
  std::lock_guard lock(mu_);
  if (refusedAt) health_.Answered(began, *refusedAt, HealthCheck::Answer::kRefusal);
  if (reached.known() && began >= questionReachedAt_) {
    questionReached_ = reached;
    questionReachedAt_ = began;
  }
  health_.ConnectOver();
  controlWork_ = true;
  controlWake_.notify_one();
}

void ConnectionPool::LookUpQuietStatements(std::unique_lock<std::mutex>& lock) {
  // Only with a control session to ask, kept connected on its own schedule:
  // a statement nobody can look up waits for its client, or the read
  // timeout, as before. One the database closed meanwhile (an
  // administrator's kill, its idle timeout) spends no look-up: it is
  // connected again at the round's end, and the next round looks.
  if (!control_.open()) return;
  lock.unlock();
  const bool standing = control_.Standing();
  lock.lock();
  if (!standing) return;
  const auto now = Clock::now();
  std::vector<std::shared_ptr<Session>> sessions;
  std::vector<LookUp> lookUps;
  for (const Lent& l : leased_) {
    if (auto lookUp = l.session->TakeLookUp(now)) {
      sessions.push_back(l.session);
      lookUps.push_back(std::move(*lookUp));
    }
  }
  if (lookUps.empty()) return;
  lock.unlock();
  try {
    std::vector<SessionIdentity> who;
    for (const LookUp& u : lookUps) who.push_back(u.who);
    const std::vector<ControlSession::Found> found = control_.FindEach(who, Clock::now() + ControlSession::kTimeout);
    // Only its own node, in a later run or with no such thread, says a
    // session is gone; another node says nothing of it.
    for (std::size_t i = 0; i < found.size(); ++i)
      if (found[i] == ControlSession::Found::kGone) sessions[i]->FoundGone(lookUps[i].statement);
  } catch (...) {
  }
  sessions.clear();  // may be their last owner: let go of with no lock held
  lock.lock();
}

// The database has no room for a control session: one of the pool's idle
// sessions, connected already under the same account, becomes it, rather
// than leave a cut unsent. Only a clean one (no kill on its way, none of
// unknown outcome that could end a control statement later), and it keeps
// its idle clock, so it is pinged before the database would reap it. Its
// place goes with it: the control session is kept besides the pool's places.
bool ConnectionPool::AdoptIdleSession() {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mu_);
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (!(*it)->Adoptable() || !CurrentLocked(**it) || (*it)->droppedWhileIdle()) continue;
      s = *it;
      idle_.erase(std::next(it).base());
      break;
    }
    if (!s) return false;
    places_.Give();
    cv_.notify_one();
  }
  Session::Handed handed = s->HandOver();
  control_.Adopt(handed.handle, handed.socket, handed.who, handed.idleLimit, handed.lastUsed);
  return true;
}

// ------------------------------------------------------------ the stop

void ConnectionPool::CancelWork(Clock::time_point by) {
  {
    std::lock_guard lock(mu_);
    cancelling_ = true;
    for (const Lent& l : leased_) CutLocked(l.session, by, /*forStop=*/true);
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
    if (handedToDescriber_) drop.push_back(std::move(handedToDescriber_));
    controlWork_ = true;
    controlWake_.notify_one();  // the control session connects with the new settings
  }
  // Another database, maybe: described again.
  if (describes_) description_.SettingsChanged(Clock::now());
  // Closed once the lock is let go: each gives its place back.
}

bool ConnectionPool::anyConnected() const {
  std::lock_guard lock(mu_);
  return std::any_of(idle_.begin(), idle_.end(), [](const auto& s) { return s->connected(); }) ||
         !leased_.empty();
}

std::size_t ConnectionPool::placesTaken() const {
  std::lock_guard lock(mu_);
  return places_.taken();
}

// ------------------------------------------- the description of the indexes

void ConnectionPool::DescribeWith(Session& s) {
  const auto turn = description_.Begin(Clock::now());
  if (!turn) return;  // not due, or taken meanwhile
  {
    // A change of settings since the session connected, before the turn
    // began: what it would read is of the database of before. One that comes
    // after has the description's generation change too, and what is read is
    // not kept.
    std::lock_guard lock(mu_);
    if (!CurrentLocked(s)) {
      description_.Done(turn->generation, nullptr, Clock::now());
      return;
    }
  }
  // A session lost asking for the plan has no read made on it: the read is
  // tried again after its pause, on another.
  const auto handle = [&] {
    if (!s.connected()) throw DbError(CR_SERVER_LOST, "the session was lost");
    return s.handle();
  };
  // A statement given up may still run in the database: the session is
  // given up there.
  const auto lost = [&](const std::exception& e) {
    if (const auto* db = dynamic_cast<const DbError*>(&e); db && IsConnectionLost(db->code())) s.abandon();
  };
  if (!turn->planOf.empty()) {
    auto plan = IndexDescription::Plan::kUnknown;
    try {
      plan = StatementScans(handle(), turn->planOf, CallBound{Clock::now() + kPlanWithin, [&] { return s.cut(); }})
                 ? IndexDescription::Plan::kScan
                 : IndexDescription::Plan::kThroughIndex;
    } catch (const std::exception& e) {
      lost(e);  // the indexes are read instead
    }
    if (!description_.Planned(turn->generation, plan)) return;
  }
  std::shared_ptr<const TableIndexes> read;
  try {
    read = std::make_shared<const TableIndexes>(
        ReadTableIndexes(handle(), s.database(), TablesToDescribe(),
                         CallBound{Clock::now() + kDescribeWithin, [&] { return s.cut(); }}));
  } catch (const std::exception& e) {
    // What was known stays, and it is read again after a pause.
    lost(e);
    if (!closing_ && !s.cut()) LogLine(std::string("error: the database's indexes could not be read: ") + e.what());
  }
  description_.Done(turn->generation, std::move(read), Clock::now());
}

void ConnectionPool::Describe() {
  while (!closing_) {
    description_.WaitForTurn([this] { return closing_.load(); });
    if (closing_) break;
    if (description_.NextDue() > Clock::now()) continue;
    // On a session of the pool's: an idle one, else the next one given back,
    // handed over ahead of the requests in line (every session is busy) rather
    // than take a place of its own, or a request's.
    std::shared_ptr<Session> s;
    {
      std::unique_lock lock(mu_);
      bool gaveUp = false;
      // A database slow to answer the check is waited for however long: a
      // stall costs the describer no session, kill or connect, and it never
      // has the database asked elsewhere; only the end, the stop or a change
      // of settings gives up on it.
      const std::uint64_t generation = generation_;
      const CallBound patience{Clock::time_point::max(), [this, generation] {
                                 return closing_ || cancelling_ || generation_ != generation;
                               }};
      if (!cancelling_) s = TakeIdle(lock, patience, &gaveUp, /*mayAsk=*/false);
      if (!s && !closing_) {
        // Looked at again a moment later: the turn may be taken meanwhile
        // (the first read, by a request), or an idle session come back. While
        // the server stops, nothing is handed over.
        describerWaits_ = !cancelling_;
        handedOver_.wait_for(lock, kWatchEvery, [this] { return handedToDescriber_ || closing_; });
        describerWaits_ = false;
        s = std::move(handedToDescriber_);
      }
      if (s && !cancelling_) {
        LendLocked(s, [this] { return closing_.load(); });
      } else if (s) {
        idle_.push_back(std::move(s));
        cv_.notify_one();
      }
    }
    if (!s) continue;
    Lease lease(this, s);
    DescribeWith(*lease);
  }
}

}  // namespace lumora
