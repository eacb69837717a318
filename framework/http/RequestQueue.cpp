#include "framework/http/RequestQueue.h"

#include <algorithm>
#include <optional>

namespace lumora {

RequestQueue::RequestQueue(std::size_t slots, std::size_t wholeAtOnce, std::function<bool()> roomTight)
    : slots_(slots), wholeAtOnce_(std::max<std::size_t>(1, wholeAtOnce)), roomTight_(std::move(roomTight)) {}

bool RequestQueue::Waiter::inLine() const { return inLine_; }

bool RequestQueue::WholeMayTakeLocked() const noexcept {
  bool tight = false;
  if (roomTight_) {
    try {
      tight = roomTight_();
    } catch (...) {
      tight = true;  // not known: the careful answer
    }
  }
  return wholeInProgress_ < (tight ? 1 : wholeAtOnce_);
}

bool RequestQueue::MayTakeLocked(RequestClass asks) const noexcept {
  if (inProgress_ >= slots_) return false;
  return asks == RequestClass::kBounded || WholeMayTakeLocked();
}

void RequestQueue::TakeLocked(RequestClass asks) noexcept {
  ++inProgress_;
  if (asks == RequestClass::kWhole) ++wholeInProgress_;
}

void RequestQueue::GiveBackLocked(Slot slot) noexcept {
  --inProgress_;
  if (slot.requestClass == RequestClass::kWhole) --wholeInProgress_;
}

void RequestQueue::GrantLocked(Line& granted) noexcept {
  while (inProgress_ < slots_ && !line_.empty()) {
    // The first to have come of those whose class is within its limit.
    std::optional<bool> wholeMay;  // asked once, when a whole one is looked at
    auto chosen = line_.end();
    for (auto it = line_.begin(); it != line_.end(); ++it) {
      if (chosen != line_.end() && (*it)->turn_ >= (*chosen)->turn_) continue;
      if ((*it)->asks_ == RequestClass::kWhole) {
        if (!wholeMay) wholeMay = WholeMayTakeLocked();
        if (!*wholeMay) continue;
      }
      chosen = it;
    }
    if (chosen == line_.end()) return;
    (*chosen)->inLine_ = false;
    TakeLocked((*chosen)->asks_);
    granted.splice(granted.end(), line_, chosen);  // moves the node: nothing allocated
  }
}

void RequestQueue::Deliver(Line& granted) noexcept {
  // Those whose slot goes on because another's news could not be handed on
  // join the end of `granted`, and are reached by this same walk.
  for (auto it = granted.begin(); it != granted.end(); ++it) {
    const Slot slot{(*it)->asks_};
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
bool RequestQueue::TakeIfMay(RequestClass asks, Slot& slot, Line& granted) noexcept {
  if (!line_.empty()) GrantLocked(granted);
  if (!MayTakeLocked(asks)) return false;
  TakeLocked(asks);
  slot = Slot{asks};
  return true;
}

bool RequestQueue::TryTake(RequestClass asks, Slot& slot) {
  Line granted;
  bool taken;
  {
    std::lock_guard lock(mu_);
    taken = TakeIfMay(asks, slot, granted);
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
    taken = TakeIfMay(asks, slot, granted);
    if (!taken) {
      waiter->asks_ = asks;
      waiter->turn_ = proven ? since - kHeadStart : since;
      waiter->inLine_ = true;
      waiter->place_ = mine.begin();
      line_.splice(line_.end(), mine);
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
    line_.erase(waiter.place_);
    waiter.inLine_ = false;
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
  return line_.size();
}

}  // namespace lumora
