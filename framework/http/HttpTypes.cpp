#include "framework/http/HttpTypes.h"

#include <algorithm>

#include "framework/util/Memory.h"
#include "framework/util/TemolabsVAR.h"

namespace lumora {

std::string WebRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return v;
  }
  return {};
}

std::string PathOf(std::string_view target) {
  target = target.substr(0, target.find_first_of("?#"));
  // The absolute form a proxy sends ("http://host:8080/nasabah") names the
  // same path.
  if (const auto scheme = target.find("://");
      scheme != std::string_view::npos && target.find('/') > scheme) {
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  // Escaped characters stand for themselves ("/nas%61bah" is "/nasabah").
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    int hi, lo;
    if (target[i] == '%' && i + 2 < target.size() && (hi = HexDigit(target[i + 1])) >= 0 &&
        (lo = HexDigit(target[i + 2])) >= 0) {
      path += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

void MemoryBudget::SetLimit(std::size_t limit) {
  {
    std::lock_guard lock(mu_);
    limit_ = limit;
  }
  roomFreed_.notify_all();
}

void MemoryBudget::SetWaitForRoom(std::chrono::milliseconds wait) {
  std::lock_guard lock(mu_);
  waitForRoom_ = wait;
}

void MemoryBudget::RefuseWaiting(bool refuse) {
  {
    std::lock_guard lock(mu_);
    refuseWaiting_ = refuse;
  }
  roomFreed_.notify_all();
}

std::size_t MemoryBudget::limit() const {
  std::lock_guard lock(mu_);
  return limit_;
}

std::size_t MemoryBudget::held() const {
  std::lock_guard lock(mu_);
  return held_;
}

bool MemoryBudget::Full() const {
  std::lock_guard lock(mu_);
  return held_ >= limit_;
}

std::uint64_t MemoryBudget::BeginBuilding() {
  std::lock_guard lock(mu_);
  const std::uint64_t builder = nextBuilder_++;
  building_.emplace(builder, Builder{});
  return builder;
}

bool MemoryBudget::Fits(std::map<std::uint64_t, Builder>::iterator it, std::size_t bytes) const {
  // Builders go on in the order they began: one needs no room the younger
  // ones hold (they give it back when they are refused, or leave it to the
  // older ones while they wait), so the oldest that fit build side by side
  // and a crowd of younger ones, each stopped with a piece built, holds none
  // of them up.
  std::size_t older = 0;
  for (auto o = building_.begin(); o != it; ++o) older += o->second.bytes;
  const std::size_t built = held_ - buildingBytes_;
  const bool oldest = it == building_.begin();
  const bool fitsInOrder = built + older + it->second.bytes + bytes <= limit_;
  // What the younger ones hold meanwhile is bounded too: a younger one grows
  // only while all that is held fits the ceiling, and the oldest while it
  // fits half as much again.
  const std::size_t held = held_ + bytes;
  const bool heldFits = oldest ? held <= limit_ || held - limit_ <= limit_ / 2 : held <= limit_;
  // Nor is an answer larger than the whole ceiling refused for ever (a table
  // pulled unfiltered can outgrow it): with no built answer waiting, the
  // oldest goes on, so what is held is that one answer and the pieces of the
  // younger ones.
  const bool aloneOverCeiling = oldest && built == 0;
  return (fitsInOrder && heldFits) || aloneOverCeiling;
}

bool MemoryBudget::Grow(std::uint64_t builder, std::size_t bytes) {
  std::unique_lock lock(mu_);
  const auto it = building_.find(builder);
  if (it == building_.end()) return false;
  if (!Fits(it, bytes)) {
    // The wait is the answer's, not each growth's: an answer of many pieces
    // waits no longer in all than one of a single piece.
    if (!it->second.waitsUntil) {
      it->second.waitsUntil = Clock::now() + waitForRoom_;
      // The thread has nothing to do until then: what its arena keeps free
      // for its next pieces goes back meanwhile, so a crowd of answers
      // waiting for room holds no more than what they have built.
      if (waitForRoom_.count() > 0) {
        lock.unlock();
        GiveBackThreadMemory();
        lock.lock();
      }
    }
    if (!roomFreed_.wait_until(lock, *it->second.waitsUntil, [&] { return refuseWaiting_ || Fits(it, bytes); }) ||
        !Fits(it, bytes))
      return false;
  }
  held_ += bytes;
  buildingBytes_ += bytes;
  it->second.bytes += bytes;
  return true;
}

void MemoryBudget::EndBuilding(std::uint64_t builder) {
  {
    std::lock_guard lock(mu_);
    const auto it = building_.find(builder);
    if (it == building_.end()) return;
    buildingBytes_ -= it->second.bytes;
    building_.erase(it);
  }
  // The next builder may be the oldest now.
  roomFreed_.notify_all();
}

void MemoryBudget::Take(std::size_t bytes) {
  std::lock_guard lock(mu_);
  held_ += bytes;
}

void MemoryBudget::Give(std::size_t bytes) {
  {
    std::lock_guard lock(mu_);
    held_ -= bytes;
  }
  roomFreed_.notify_all();
}

MemoryShare::MemoryShare(MemoryShare&& o) noexcept : budget_(o.budget_), bytes_(o.bytes_), builder_(o.builder_) {
  o.bytes_ = 0;
  o.builder_ = 0;
}

MemoryShare& MemoryShare::operator=(MemoryShare&& o) noexcept {
  if (this != &o) {
    Release();
    budget_ = o.budget_;
    bytes_ = o.bytes_;
    builder_ = o.builder_;
    o.bytes_ = 0;
    o.builder_ = 0;
  }
  return *this;
}

bool MemoryShare::Grow(std::size_t bytes) {
  if (budget_) {
    if (builder_ == 0) builder_ = budget_->BeginBuilding();
    if (!budget_->Grow(builder_, bytes)) return false;
  }
  bytes_ += bytes;
  return true;
}

void MemoryShare::EndBuilding() {
  if (budget_ && builder_ != 0) budget_->EndBuilding(builder_);
  builder_ = 0;
}

void MemoryShare::Built(std::size_t total) {
  EndBuilding();
  if (total > bytes_) Add(total - bytes_);
}

void MemoryShare::Add(std::size_t bytes) {
  if (budget_) budget_->Take(bytes);
  bytes_ += bytes;
}

void MemoryShare::Release() {
  EndBuilding();
  if (budget_ && bytes_) budget_->Give(bytes_);
  bytes_ = 0;
}

}  // namespace lumora
