/*
 * Holds the orphans in one vector under the pool's lock. TakeDue moves those whose nextTry has
 * come out of the list, the control thread judges them, and Settle puts back those still held or
 * elsewhere with a new nextTry, counting the places freed. The shared bool made by Add is the only
 * thing a waiting read sees, and it is set once the orphan is judged ended, found elsewhere, or
 * the pool ends all.
 */
#include "framework/db/Orphans.h"

#include <algorithm>

namespace lumora {

std::shared_ptr<bool> Orphans::Add(const SessionIdentity& who, std::uint64_t generation, Clock::time_point now) {
  auto ended = std::make_shared<bool>(false);
  // nextTry is now, so the first TakeDue after this judges it.
  list_.push_back(Orphan{who, ended, generation, now});
  return ended;
}

std::vector<Orphans::Orphan> Orphans::TakeDue(Clock::time_point now) {
  std::vector<Orphan> due;
  for (auto it = list_.begin(); it != list_.end();) {
    if (it->nextTry <= now) {
      due.push_back(std::move(*it));
      it = list_.erase(it);
    } else {
      ++it;
    }
  }
  return due;
}

std::size_t Orphans::Settle(std::vector<Orphan>& judged, const std::vector<Verdict>& verdicts,
                            std::uint64_t generation, Clock::time_point now) {
  std::size_t freed = 0;
  for (std::size_t i = 0; i < judged.size(); ++i) {
    Orphan& o = judged[i];
    // Fewer verdicts than orphans leaves the rest as kLater, retried after kJudgeLater.
    Verdict verdict = i < verdicts.size() ? verdicts[i] : Verdict::kLater;
    // Left by settings since replaced: nothing names it now.
    if (o.generation != generation) verdict = Verdict::kEnded;
    if (verdict == Verdict::kKilled) o.killed = true;
    if (verdict == Verdict::kEnded || verdict == Verdict::kOtherNode) {
      if (o.holdsPlace) ++freed;
      // A place is counted only once, since holdsPlace is cleared here and kOtherNode orphans come
      // back without one.
      o.holdsPlace = false;
      *o.ended = true;  // nothing of it runs where a read waiting for it will run
      // An ended orphan is dropped. One found elsewhere falls through and is kept with nextTry at
      // max, until NodeReached sets it due.
      if (verdict == Verdict::kEnded) continue;
    }
    // One on another node waits for the control session to reach its node.
    o.nextTry = verdict == Verdict::kKilled  ? now + kEndedSoon
                : verdict == Verdict::kLater ? now + kJudgeLater
                                             : Clock::time_point::max();
    list_.push_back(std::move(o));
  }
  judged.clear();
  // Of those elsewhere, which hold nothing, only so many are remembered.
  auto elsewhere = static_cast<std::size_t>(
      std::count_if(list_.begin(), list_.end(), [](const Orphan& o) { return !o.holdsPlace; }));
  // Trims from the front of the vector. With remembered_ 2 and three orphans without a place, the
  // first of them in list order is erased, and place holders are skipped.
  for (auto it = list_.begin(); it != list_.end() && elsewhere > remembered_;) {
    if (it->holdsPlace) {
      ++it;
    } else {
      it = list_.erase(it);
      --elsewhere;
    }
  }
  return freed;
}

void Orphans::NodeReached(Clock::time_point now) {
  // Only those found elsewhere are made due; those holding a place keep their own time.
  for (auto& o : list_)
    if (!o.holdsPlace) o.nextTry = now;
}

void Orphans::EndAll() {
  // The orphans stay listed; only their waiters are released.
  for (auto& o : list_) *o.ended = true;
}

std::size_t Orphans::PlacesHeld() const {
  return static_cast<std::size_t>(
      std::count_if(list_.begin(), list_.end(), [](const Orphan& o) { return o.holdsPlace; }));
}

Orphans::Clock::time_point Orphans::NextDue() const {
  auto next = Clock::time_point::max();
  // Max on an empty list, so the control thread has nothing to wake for.
  for (const auto& o : list_) next = std::min(next, o.nextTry);
  return next;
}

}  // namespace lumora
