#include "framework/http/RequestQueue.h"

#include <algorithm>

namespace lumora {

RequestQueue::RequestQueue(std::size_t slots, std::size_t wholeAtOnce, std::function<Room()> room)
    : slots_(slots), wholeAtOnce_(std::max<std::size_t>(1, wholeAtOnce)), room_(std::move(room)) {}

bool RequestQueue::WholeMayTakeLocked() const noexcept {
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
      return wholeInProgress_ < wholeAtOnce_;
    case Room::kOneAtATime:
      return wholeInProgress_ < 1;
    case Room::kNone:
      break;
  }
  return false;
}

bool RequestQueue::MayTakeLocked(RequestClass asks) const noexcept {
  if (inProgress_ >= slots_) return false;
  return asks == RequestClass::kBounded || WholeMayTakeLocked();
}

void RequestQueue::GiveBackLocked(Slot slot) noexcept {
  --inProgress_;
  if (slot.requestClass == RequestClass::kWhole) --wholeInProgress_;
}

void RequestQueue::GrantFirst(Line& line, Line& granted) noexcept {
  Entry& first = line.front();
  first.waiter->inLine_ = false;
  ++inProgress_;
  if (first.asks == RequestClass::kWhole) ++wholeInProgress_;
  granted.splice(granted.end(), line, line.begin());  // moves the node: nothing allocated
}

void RequestQueue::GrantLocked(Line& granted) noexcept {
  while (inProgress_ < slots_) {
    if (!bounded_.empty()) {
      GrantFirst(bounded_, granted);
      continue;
    }
    if (whole_.empty() || !WholeMayTakeLocked()) return;
    // The next address after the one that went last, in the round's order.
    auto turn = whole_.upper_bound(lastTurn_);
    if (turn == whole_.end()) turn = whole_.begin();
    lastTurn_ = turn->first;
    GrantFirst(turn->second, granted);
    --wholeWaiting_;
    if (turn->second.empty()) whole_.erase(turn);
  }
}

void RequestQueue::Deliver(Line& granted) noexcept {
  // Those whose slot goes on because another's news could not be handed on
  // join the end of `granted`, and are reached by this same walk.
  for (auto it = granted.begin(); it != granted.end(); ++it) {
    const Slot slot{it->asks};
    try {
      it->waiter->Granted(slot);
    } catch (...) {
      std::lock_guard lock(mu_);
      GiveBackLocked(slot);  // nobody heard of it: the next one's turn
      GrantLocked(granted);
    }
  }
}

// Whoever in line may go goes first (after a change of room, one may have
// come to be within its class's limit since the last slot was freed); a
// newcomer then takes a slot only when nobody of its class is left in line.
bool RequestQueue::TakeIfMay(RequestClass asks, const Address& from, Slot& slot, Line& granted) noexcept {
  GrantLocked(granted);
  if (!MayTakeLocked(asks)) return false;
  ++inProgress_;
  if (asks == RequestClass::kWhole) {
    ++wholeInProgress_;
    lastTurn_ = from;  // a turn of its address's too
  }
  slot = Slot{asks};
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

bool RequestQueue::TryTake(RequestClass asks, const Address& from, Slot& slot) {
  Line granted;
  bool taken;
  {
    std::lock_guard lock(mu_);
    taken = TakeIfMay(asks, from, slot, granted);
  }
  Deliver(granted);
  return taken;
}

bool RequestQueue::Wait(const std::shared_ptr<Waiter>& waiter, RequestClass asks, Slot& slot) {
  // Its place, and its address's line should it have none yet, made before
  // anything changes.
  Line mine{Entry{waiter, asks}};
  Flows spare;
  if (asks == RequestClass::kWhole) spare.try_emplace(waiter->from_);
  Line granted;
  bool taken;
  {
    std::lock_guard lock(mu_);
    taken = TakeIfMay(asks, waiter->from_, slot, granted);
    if (!taken) {
      Line* line = &bounded_;
      if (asks == RequestClass::kWhole) {
        auto flow = whole_.find(waiter->from_);
        if (flow == whole_.end()) flow = whole_.insert(spare.extract(spare.begin())).position;
        line = &flow->second;
        ++wholeWaiting_;
      }
      waiter->inLine_ = true;
      waiter->place_ = mine.begin();
      line->splice(line->end(), mine);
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
    waiter.inLine_ = false;
    leaving = std::move(waiter.place_->waiter);
    if (waiter.place_->asks == RequestClass::kBounded) {
      bounded_.erase(waiter.place_);
    } else {
      const auto flow = whole_.find(waiter.from_);
      flow->second.erase(waiter.place_);
      --wholeWaiting_;
      if (flow->second.empty()) whole_.erase(flow);
    }
  }
  return true;
}

void RequestQueue::Release(Slot slot) noexcept {
  Line granted;
  {
    std::lock_guard lock(mu_);
    GiveBackLocked(slot);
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
  return bounded_.size() + wholeWaiting_;
}

}  // namespace lumora
