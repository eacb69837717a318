#include "framework/http/RequestQueue.h"

#include <algorithm>
#include <iterator>

namespace lumora {

RequestQueue::RequestQueue(std::size_t slots, std::size_t wholeAtOnce, std::function<Room()> room)
    : slots_(slots), wholeAtOnce_(std::max<std::size_t>(1, wholeAtOnce)), room_(std::move(room)) {
  waitsForProven_.reserve(wholeAtOnce_);
}

bool RequestQueue::Waiter::inLine() const { return inLine_; }

bool RequestQueue::WholeMayTakeLocked(bool proven) const noexcept {
  Room room = Room::kEnough;
  if (room_) {
    try {
      room = room_();
    } catch (...) {
      room = Room::kOneAtATime;  // not known: the careful answer
    }
  }
  switch (room) {
    case Room::kEnough:
      // A place waiting for a proven request is free to one, and only to one.
      return wholeInProgress_ + waitsForProven_.size() < wholeAtOnce_ ||
             (proven && !waitsForProven_.empty() && wholeInProgress_ < wholeAtOnce_);
    case Room::kOneAtATime:
      return wholeInProgress_ < 1;
    case Room::kNone:
      break;
  }
  return false;
}

bool RequestQueue::MayTakeLocked(RequestClass asks, bool proven) const noexcept {
  if (inProgress_ >= slots_) return false;
  return asks == RequestClass::kBounded || WholeMayTakeLocked(proven);
}

void RequestQueue::TakeLocked(RequestClass asks, bool proven) noexcept {
  ++inProgress_;
  if (asks != RequestClass::kWhole) return;
  ++wholeInProgress_;
  // The place it was waited for is taken (the oldest wait, as which one is
  // not known): a client that asks again ends the wait its last answer began.
  if (proven && !waitsForProven_.empty()) waitsForProven_.erase(waitsForProven_.begin());
}

void RequestQueue::ForgetWaitsLocked(Clock::time_point now) noexcept {
  auto over = waitsForProven_.begin();
  while (over != waitsForProven_.end() && *over <= now) ++over;
  waitsForProven_.erase(waitsForProven_.begin(), over);
}

void RequestQueue::GiveBackLocked(Slot slot) noexcept {
  --inProgress_;
  if (slot.requestClass == RequestClass::kWhole) --wholeInProgress_;
}

void RequestQueue::GrantLocked(Line& granted) noexcept {
  if (!waitsForProven_.empty()) ForgetWaitsLocked(Clock::now());
  while (inProgress_ < slots_) {
    // The first to have come of those whose class is within its limit.
    Line* next = bounded_.empty() ? nullptr : &bounded_;
    if (!whole_.empty() && (!next || whole_.front()->turn_ < next->front()->turn_) &&
        WholeMayTakeLocked(whole_.front()->proven_))
      next = &whole_;
    if (!next) return;
    Waiter& waiter = *next->front();
    waiter.inLine_ = false;
    TakeLocked(waiter.asks_, waiter.proven_);
    granted.splice(granted.end(), *next, next->begin());  // moves the node: nothing allocated
  }
}

void RequestQueue::Deliver(Line& granted) noexcept {
  // Those whose slot goes on because another's news could not be handed on
  // join the end of `granted`, and are reached by this same walk.
  for (auto it = granted.begin(); it != granted.end(); ++it) {
    const Slot slot{(*it)->asks_, (*it)->proven_};
    try {
      (*it)->Granted(slot);
    } catch (...) {
      std::lock_guard lock(mu_);
      GiveBackLocked(slot);  // nobody heard of it: the next one's turn
      GrantLocked(granted);
    }
  }
}

// Whoever in line may go goes first (after a change of room, one may have
// come to be within its class's limit since the last slot was freed); a
// newcomer that may take a slot then goes before none of them.
bool RequestQueue::TakeIfMay(RequestClass asks, bool proven, Slot& slot, Line& granted) noexcept {
  GrantLocked(granted);  // also forgets the waits for proven requests that are over
  if (!MayTakeLocked(asks, proven)) return false;
  TakeLocked(asks, proven);
  slot = Slot{asks, proven};
  return true;
}

void RequestQueue::GrantWaiting() noexcept {
  Line granted;
  {
    std::lock_guard lock(mu_);
    if (whole_.empty() && bounded_.empty()) return;
    GrantLocked(granted);
  }
  Deliver(granted);
}

bool RequestQueue::TryTake(RequestClass asks, Slot& slot, bool proven) {
  Line granted;
  bool taken;
  {
    std::lock_guard lock(mu_);
    taken = TakeIfMay(asks, proven, slot, granted);
  }
  Deliver(granted);
  return taken;
}

bool RequestQueue::Wait(const std::shared_ptr<Waiter>& waiter, RequestClass asks, bool proven,
                        Clock::time_point since, Slot& slot) {
  Line mine{waiter};  // its place, made before anything changes
  Line granted;
  bool taken;
  {
    std::lock_guard lock(mu_);
    taken = TakeIfMay(asks, proven, slot, granted);
    if (!taken) {
      waiter->asks_ = asks;
      waiter->proven_ = proven;
      waiter->turn_ = proven ? since - kHeadStart : since;
      waiter->inLine_ = true;
      waiter->place_ = mine.begin();
      // Behind those whose turn comes before its own: most came before it,
      // and a head start passes at most kHeadStart's worth of them.
      Line& line = LineOf(asks);
      auto before = line.end();
      while (before != line.begin() && waiter->turn_ < (*std::prev(before))->turn_) --before;
      line.splice(before, mine);
    }
  }
  Deliver(granted);
  return taken;
}

bool RequestQueue::Leave(Waiter& waiter) {
  std::shared_ptr<Waiter> leaving;  // let go once the lock is
  {
    std::lock_guard lock(mu_);
    if (!waiter.inLine_) return false;
    leaving = std::move(*waiter.place_);
    LineOf(waiter.asks_).erase(waiter.place_);
    waiter.inLine_ = false;
  }
  return true;
}

void RequestQueue::Release(Slot slot, bool answered) noexcept {
  Line granted;
  {
    std::lock_guard lock(mu_);
    GiveBackLocked(slot);
    if (answered && slot.proven && slot.requestClass == RequestClass::kWhole &&
        waitsForProven_.size() < wholeAtOnce_)
      waitsForProven_.push_back(Clock::now() + kHeadStart);  // room kept from the start: nothing allocated
    GrantLocked(granted);
  }
  Deliver(granted);
}

std::size_t RequestQueue::inProgress() const {
  std::lock_guard lock(mu_);
  return inProgress_;
}

std::size_t RequestQueue::waiting() const {
  std::lock_guard lock(mu_);
  return bounded_.size() + whole_.size();
}

}  // namespace lumora
