#include "framework/db/IndexDescription.h"

#include <algorithm>

namespace lumora {

std::shared_ptr<const TableIndexes> IndexDescription::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

void IndexDescription::AskLocked(Clock::time_point at) {
  if (!used_) return;  // the first use asks for the first read
  // Due as soon already: the describer's wait stands (bounded reads that all
  // ran long ask again and again while an index is gone).
  if (at >= due_) return;
  due_ = at;
  ++wakes_;
  turn_.notify_all();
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
  ++generation_;
  AskLocked(now);
}

void IndexDescription::NodeChanged(Clock::time_point now) {
  std::lock_guard lock(mu_);
  ++generation_;
  AskLocked(now);
}

void IndexDescription::RanLong(Clock::time_point now) {
  std::lock_guard lock(mu_);
  AskLocked(std::max(now, lastBegan_ + kEarliestAgain));
}

std::optional<std::uint64_t> IndexDescription::Begin(Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!used_ || reading_ || now < due_) return std::nullopt;
  reading_ = true;
  lastBegan_ = now;
  due_ = Clock::time_point::max();  // set again when it is done
  return generation_;
}

void IndexDescription::Done(std::uint64_t generation, std::shared_ptr<const TableIndexes> read,
                            Clock::time_point now) {
  std::lock_guard lock(mu_);
  reading_ = false;
  if (generation != generation_) {
    // The settings or the node changed while it was read: what it read may
    // be of the database as it was, or of another; read again at once.
    due_ = now;
  } else {
    if (read) current_ = std::move(read);
    due_ = std::min(due_, now + kReadEvery);
  }
  ++wakes_;
  turn_.notify_all();
}

IndexDescription::Clock::time_point IndexDescription::NextDueLocked() const {
  return used_ && !reading_ ? due_ : Clock::time_point::max();
}

IndexDescription::Clock::time_point IndexDescription::NextDue() const {
  std::lock_guard lock(mu_);
  return NextDueLocked();
}

void IndexDescription::Wake() {
  std::lock_guard lock(mu_);
  ++wakes_;
  turn_.notify_all();
}

}  // namespace lumora
