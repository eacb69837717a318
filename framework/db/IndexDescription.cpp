#include "framework/db/IndexDescription.h"

#include <algorithm>

namespace lumora {

std::shared_ptr<const TableIndexes> IndexDescription::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void IndexDescription::WakeLocked() {
  ++wakes_;
  turn_.notify_all();
}

void IndexDescription::AskLocked(Clock::time_point at) {
  if (!used_) return;  // the first use asks for the first read
  // Due as soon already: the describer's wait stands.
  if (at >= due_) return;
  due_ = at;
  WakeLocked();
}

void IndexDescription::NewGenerationLocked() {
  ++generation_;
  retryPause_ = kRetryFirst;  // what failed was another database, or another node
}

void IndexDescription::Used(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (used_) return;
  used_ = true;
  AskLocked(now);
}

void IndexDescription::SettingsChanged(Clock::time_point now) {
  std::lock_guard lock(mu_);
  current_.reset();
  suspect_.reset();  // a statement of the database as it was
  NewGenerationLocked();
  AskLocked(now);
}

void IndexDescription::NodeChanged(Clock::time_point now) {
  std::lock_guard lock(mu_);
  NewGenerationLocked();
  AskLocked(now);
}

void IndexDescription::RanLong(Clock::time_point now, std::string_view statement) {
  std::lock_guard lock(mu_);
  // Bounded reads that all ran long (an index gone, a lock held) come one
  // after the other: the first is kept, and copied only then.
  if (!used_ || suspect_) return;
  suspect_.emplace(statement);
  suspectDue_ = std::max(now, lastBegan_ + kEarliestAgain);
  if (suspectDue_ < due_) WakeLocked();
}

std::optional<IndexDescription::Turn> IndexDescription::Begin(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!used_ || reading_) return std::nullopt;
  Turn turn{generation_, {}};
  if (now >= due_) {
    // The read answers for the suspect statement too.
    suspect_.reset();
    due_ = Clock::time_point::max();  // set again when it is done
  } else if (suspect_ && now >= suspectDue_) {
    turn.planOf = std::move(*suspect_);
    suspect_.reset();
  } else {
    return std::nullopt;
  }
  reading_ = true;
  lastBegan_ = now;
  return turn;
}

bool IndexDescription::Planned(std::uint64_t generation, Plan plan) {
  std::lock_guard lock(mu_);
  if (generation == generation_ && plan != Plan::kThroughIndex) {
    // Read in this turn; the next is set when it is done.
    due_ = Clock::time_point::max();
    return true;
  }
  // Through an index, the statement waited on something a read of the
  // indexes would not change. Of another generation, a read is due at once
  // already.
  reading_ = false;
  WakeLocked();
  return false;
}

void IndexDescription::Done(std::uint64_t generation, std::shared_ptr<const TableIndexes> read,
                            Clock::time_point now) {
  std::lock_guard lock(mu_);
  reading_ = false;
  if (generation != generation_) {
    // The settings or the node changed while it was read: what it read may
    // be of the database as it was, or of another; read again at once.
    due_ = now;
  } else if (read) {
    current_ = std::move(read);
    retryPause_ = kRetryFirst;
    due_ = std::min(due_, now + kReadEvery);
  } else {
    due_ = std::min(due_, now + retryPause_);
    retryPause_ = std::min<std::chrono::seconds>(retryPause_ * 2, kReadEvery);
  }
  WakeLocked();
}

IndexDescription::Clock::time_point IndexDescription::NextDueLocked() const {
  if (!used_ || reading_) return Clock::time_point::max();
  return suspect_ ? std::min(due_, suspectDue_) : due_;
}

IndexDescription::Clock::time_point IndexDescription::NextDue() const {
  std::lock_guard lock(mu_);
  return NextDueLocked();
}

void IndexDescription::Wake() {
  std::lock_guard lock(mu_);
  WakeLocked();
}

}  // namespace lumora
