#include "framework/http/RequestQueue.h"

#include <algorithm>
#include <cctype>

namespace lumora {

namespace {

// Routes remembered at most; ones not answered within kKnownFor go first.
constexpr std::size_t kRoutesKept = 4096;

}  // namespace

// With fewer than eight slots nothing is held back.
RequestQueue::RequestQueue(std::size_t slots, std::size_t largeAtOnce)
    : slots_(slots),
      reserved_(slots >= 8 ? slots / 8 : 0),
      probes_(slots >= 8 ? slots / 8 : slots),
      largeAtOnce_(std::max<std::size_t>(1, largeAtOnce)) {}

std::string RequestQueue::RouteOf(std::string_view method, std::string_view path) {
  std::string route(method);
  route += ' ';
  for (char c : path) route += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return route;
}

RequestQueue::Kind RequestQueue::KindOf(const std::string& route, Clock::time_point now) {
  const auto it = routes_.find(route);
  if (it == routes_.end()) return Kind::kUnknown;
  if (it->second.largeUntil > now) return Kind::kLarge;
  if (it->second.knownUntil > now) return Kind::kSmall;
  return Kind::kUnknown;
}

bool RequestQueue::MayTake(const std::string& route, Kind kind, bool proven, Clock::time_point now) const {
  if (inProgress_ >= slots_) return false;
  switch (kind) {
    case Kind::kSmall:
      return true;
    case Kind::kUnknown: {
      const auto it = routes_.find(route);
      return it == routes_.end() || it->second.probing < probes_;
    }
    case Kind::kLarge:
      if (inProgress_ + reserved_ >= slots_ || largeInProgress_ >= largeAtOnce_) return false;
      return proven || provenLargeUntil_ <= now || unprovenLarge_ < std::max<std::size_t>(1, largeAtOnce_ / 2);
  }
  return false;
}

RequestQueue::Slot RequestQueue::TakeLocked(const std::string& route, Kind kind, bool proven, Clock::time_point now) {
  ++inProgress_;
  Slot slot{route, kind == Kind::kUnknown, kind == Kind::kLarge, proven};
  if (slot.large) {
    ++largeInProgress_;
    if (proven)
      provenLargeUntil_ = std::max(provenLargeUntil_, now + kHeadStart);
    else
      ++unprovenLarge_;
  }
  if (slot.probe) {
    if (routes_.size() >= kRoutesKept) ForgetOldRoutes(now);
    ++routes_[route].probing;
  }
  return slot;
}

bool RequestQueue::Waiter::inLine() const { return inLine_; }

void RequestQueue::GrantLocked(Granting& granted) {
  const auto now = Clock::now();
  while (inProgress_ < slots_ && !line_.empty()) {
    // The first to go of the first kind that may: small answers, then
    // routes not known yet, then large answers.
    auto chosen = line_.end();
    Kind chosenKind = Kind::kLarge;
    for (auto it = line_.begin(); it != line_.end(); ++it) {
      const Kind kind = KindOf((*it)->route_, now);
      if (chosen != line_.end() &&
          (kind > chosenKind || (kind == chosenKind && (*it)->turn_ >= (*chosen)->turn_)))
        continue;
      if (!MayTake((*it)->route_, kind, (*it)->proven_, now)) continue;
      chosen = it;
      chosenKind = kind;
    }
    if (chosen == line_.end()) return;
    std::shared_ptr<Waiter> waiter = std::move(*chosen);
    line_.erase(chosen);
    waiter->inLine_ = false;
    Slot slot = TakeLocked(waiter->route_, chosenKind, waiter->proven_, now);
    granted.emplace_back(std::move(waiter), std::move(slot));
  }
}

void RequestQueue::Deliver(Granting& granted) {
  for (auto& [waiter, slot] : granted) {
    try {
      waiter->Granted(slot);
    } catch (...) {
      Release(slot, 0, false);  // nobody heard of it: the next one's turn
    }
  }
}

// Whoever in line may go has gone already (see GrantLocked): a newcomer
// that may take a slot goes before none of them.
bool RequestQueue::TakeIfMay(const std::string& route, bool proven, Clock::time_point now, Slot& slot) {
  const Kind kind = KindOf(route, now);
  if (kind == Kind::kLarge && proven) provenLargeUntil_ = std::max(provenLargeUntil_, now + kHeadStart);
  if (!MayTake(route, kind, proven, now)) return false;
  slot = TakeLocked(route, kind, proven, now);
  return true;
}

bool RequestQueue::TryTake(const std::string& route, bool proven, Slot& slot) {
  std::lock_guard lock(mu_);
  return TakeIfMay(route, proven, Clock::now(), slot);
}

bool RequestQueue::Wait(const std::shared_ptr<Waiter>& waiter, const std::string& route, bool proven,
                        Clock::time_point since, Slot& slot) {
  std::lock_guard lock(mu_);
  if (TakeIfMay(route, proven, Clock::now(), slot)) return true;
  waiter->route_ = route;
  waiter->proven_ = proven;
  waiter->turn_ = proven ? since - kHeadStart : since;
  waiter->inLine_ = true;
  waiter->place_ = line_.insert(line_.end(), waiter);
  return false;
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

void RequestQueue::Release(const Slot& slot, std::size_t answerBytes, bool complete) {
  Granting granted;
  {
    std::lock_guard lock(mu_);
    ReleaseLocked(slot, answerBytes, complete);
    GrantLocked(granted);
  }
  Deliver(granted);
}

void RequestQueue::ReleaseLocked(const Slot& slot, std::size_t answerBytes, bool complete) {
  --inProgress_;
  if (slot.large) {
    --largeInProgress_;
    if (!slot.proven) --unprovenLarge_;
  }
  const auto now = Clock::now();
  auto it = routes_.find(slot.route);
  if (slot.probe && it != routes_.end() && it->second.probing > 0) --it->second.probing;
  // A stopped answer tells only that its route's answers can be large.
  if (complete || answerBytes >= kLargeAnswer) {
    if (it == routes_.end()) {
      if (routes_.size() >= kRoutesKept) ForgetOldRoutes(now);
      it = routes_.emplace(slot.route, Route{}).first;
    }
    it->second.knownUntil = now + kKnownFor;
    if (answerBytes >= kLargeAnswer) it->second.largeUntil = now + kKnownFor;
  }
}

void RequestQueue::ForgetOldRoutes(Clock::time_point now) {
  for (auto it = routes_.begin(); it != routes_.end();) {
    if (it->second.knownUntil <= now && it->second.largeUntil <= now && it->second.probing == 0)
      it = routes_.erase(it);
    else
      ++it;
  }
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
