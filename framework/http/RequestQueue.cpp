#include "framework/http/RequestQueue.h"

#include <cctype>

namespace lumora {

namespace {

// Routes remembered at most; ones not answered within kKnownFor go first.
constexpr std::size_t kRoutesKept = 4096;

}  // namespace

// With fewer than eight slots nothing is held back.
RequestQueue::RequestQueue(std::size_t slots)
    : slots_(slots), reserved_(slots >= 8 ? slots / 8 : 0), probes_(slots >= 8 ? slots / 8 : slots) {}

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

bool RequestQueue::MayTake(const std::string& route, Kind kind) const {
  if (inProgress_ >= slots_) return false;
  switch (kind) {
    case Kind::kSmall:
      return true;
    case Kind::kUnknown: {
      const auto it = routes_.find(route);
      return it == routes_.end() || it->second.probing < probes_;
    }
    case Kind::kLarge:
      return inProgress_ + reserved_ < slots_;
  }
  return false;
}

RequestQueue::Slot RequestQueue::TakeLocked(const std::string& route, Kind kind) {
  ++inProgress_;
  Slot slot{route, kind == Kind::kUnknown};
  if (slot.probe) {
    if (routes_.size() >= kRoutesKept) ForgetOldRoutes(Clock::now());
    ++routes_[route].probing;
  }
  return slot;
}

bool RequestQueue::Waiter::inLine() const { return inLine_; }

void RequestQueue::GrantLocked(Granting& granted) {
  const auto now = Clock::now();
  while (inProgress_ < slots_ && !line_.empty()) {
    // The first of the first kind that may go: small answers, then routes
    // not known yet, then large answers.
    auto chosen = line_.end();
    Kind chosenKind = Kind::kLarge;
    for (auto it = line_.begin(); it != line_.end(); ++it) {
      const Kind kind = KindOf((*it)->route_, now);
      if (static_cast<int>(kind) >= static_cast<int>(chosenKind) && chosen != line_.end()) continue;
      if (!MayTake((*it)->route_, kind)) continue;
      chosen = it;
      chosenKind = kind;
      if (kind == Kind::kSmall) break;
    }
    if (chosen == line_.end()) return;
    std::shared_ptr<Waiter> waiter = std::move(*chosen);
    line_.erase(chosen);
    waiter->inLine_ = false;
    Slot slot = TakeLocked(waiter->route_, chosenKind);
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

bool RequestQueue::TryTake(const std::string& route, Slot& slot) {
  std::lock_guard lock(mu_);
  // Whoever in line may go has gone already (see GrantLocked): a newcomer
  // that may take a slot goes before none of them.
  const Kind kind = KindOf(route, Clock::now());
  if (!MayTake(route, kind)) return false;
  slot = TakeLocked(route, kind);
  return true;
}

bool RequestQueue::Wait(const std::shared_ptr<Waiter>& waiter, const std::string& route, Slot& slot) {
  std::lock_guard lock(mu_);
  const Kind kind = KindOf(route, Clock::now());
  if (MayTake(route, kind)) {
    slot = TakeLocked(route, kind);
    return true;
  }
  waiter->route_ = route;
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
