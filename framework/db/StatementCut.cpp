#include "framework/db/StatementCut.h"

#include <algorithm>

namespace lumora {

StatementCut::Begin StatementCut::TryBegin() {
  // The cut is looked at after the wait for a kill, not only before it: a
  // cut that came meanwhile saw no statement running and asked for no kill.
  if (cut()) return Begin::kRefuse;
  if (killInFlight_) return Begin::kWait;
  if (spent_) return Begin::kSpent;
  running_ = true;
  ++statements_;
  cutOffBy_ = Clock::time_point::max();
  return Begin::kGo;
}

void StatementCut::Connected() {
  running_ = false;
  shutDown_ = false;
  spent_ = false;
  killedStatement_ = 0;
  triedStatement_ = 0;
  endWanted_ = 0;
}

bool StatementCut::Release() {
  if (cancelled_ || shutDown_ || spent_) return false;
  cut_ = false;
  endWanted_ = 0;
  return true;
}

StatementCut::Act StatementCut::Ask(Clock::time_point by, bool nameable) {
  if (!running_ || shutDown_) return Act::kNothing;
  if (!nameable) {
    shutDown_ = true;
    return Act::kShutDown;
  }
  cutOffBy_ = std::min(cutOffBy_, by);
  return Act::kKill;
}

StatementCut::Act StatementCut::Cut(Clock::time_point by, bool nameable, bool forStop) {
  cut_ = true;
  if (forStop) cancelled_ = true;
  return Ask(by, nameable);
}

StatementCut::Act StatementCut::WantEnd(Clock::time_point by, bool nameable) {
  const Act act = Ask(by, nameable);
  if (act == Act::kKill) endWanted_ = statements_;
  return act;
}

std::optional<std::uint64_t> StatementCut::TakeKill(Clock::time_point now) {
  // Past its deadline it is the watcher's, to be cut off at this end.
  if (!KillWanted() || killInFlight_ || now >= cutOffBy_) return std::nullopt;
  if (triedStatement_ == statements_ && now < killAgainAt_) return std::nullopt;
  killInFlight_ = true;
  return statements_;
}

void StatementCut::KillDone(std::uint64_t statement, KillOutcome outcome, Clock::time_point now) {
  killInFlight_ = false;
  // Whatever became of it, the next try for this statement waits a moment:
  // one sent is sent again only while the statement still runs, and one the
  // database refused would be refused again at once.
  triedStatement_ = statement;
  killAgainAt_ = now + kKillAgainEvery;
  switch (outcome) {
    case KillOutcome::kSent:
      killedStatement_ = statement;
      break;
    case KillOutcome::kNotSent:
      break;  // tried again after the pause, until the deadline
    case KillOutcome::kUnknown:
      // It may have landed: sent again, as a sent one is, while the
      // statement still runs (a second kill of the same statement does no
      // harm). The session itself is done with.
      killedStatement_ = statement;
      spent_ = true;
      break;
  }
}

StatementCut::Clock::time_point StatementCut::NextKillAt() const {
  if (!KillWanted() || killInFlight_ || triedStatement_ != statements_) return Clock::time_point::max();
  return killAgainAt_;
}

std::optional<std::uint64_t> StatementCut::TakeLookUp(Clock::time_point now, Clock::duration quiet) {
  if (!running_ || shutDown_ || cut() || endWanted_ == statements_ || quiet < kQuietFor) return std::nullopt;
  if (lookedUpStatement_ == statements_ && now < lookedUpAt_ + kLookAgainEvery) return std::nullopt;
  lookedUpStatement_ = statements_;
  lookedUpAt_ = now;
  return statements_;
}

bool StatementCut::FoundGone(std::uint64_t statement) {
  if (!running_ || shutDown_ || statements_ != statement) return false;
  shutDown_ = true;
  return true;
}

bool StatementCut::ShutDownIfPast(Clock::time_point now) {
  if (!running_ || shutDown_ || now < cutOffBy_) return false;
  shutDown_ = true;
  return true;
}

}  // namespace lumora
