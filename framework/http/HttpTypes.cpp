#include "framework/http/HttpTypes.h"

#include <algorithm>

#include "framework/util/TemolabsVAR.h"

namespace lumora {

std::string WebRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return v;
  }
  return {};
}

void MemoryBudget::SetLimit(std::size_t limit) {
  std::lock_guard lock(mu_);
  limit_ = limit;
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

std::uint64_t MemoryBudget::givenBack() const {
  std::lock_guard lock(mu_);
  return givenBack_;
}

std::uint64_t MemoryBudget::BeginBuilding() {
  std::lock_guard lock(mu_);
  const std::uint64_t builder = nextBuilder_++;
  building_.emplace(builder, 0);
  return builder;
}

bool MemoryBudget::Grow(std::uint64_t builder, std::size_t bytes) {
  std::lock_guard lock(mu_);
  const auto it = building_.find(builder);
  if (it == building_.end()) return false;
  const bool fits = held_ + bytes <= limit_;
  const bool oldest = it == building_.begin();
  // The oldest builder needs no room the younger ones hold: they give it
  // back when they are refused.
  const bool oldestFits = oldest && held_ - (buildingBytes_ - it->second) + bytes <= limit_;
  // Nor is an answer larger than the whole ceiling refused for ever (a table
  // pulled unfiltered can outgrow it): with no built answer waiting, the
  // oldest goes on, so what is held is that one answer.
  const bool aloneOverCeiling = oldest && held_ == buildingBytes_;
  if (!fits && !oldestFits && !aloneOverCeiling) return false;
  held_ += bytes;
  buildingBytes_ += bytes;
  it->second += bytes;
  return true;
}

void MemoryBudget::EndBuilding(std::uint64_t builder) {
  std::lock_guard lock(mu_);
  const auto it = building_.find(builder);
  if (it == building_.end()) return;
  buildingBytes_ -= it->second;
  building_.erase(it);
}

void MemoryBudget::Take(std::size_t bytes) {
  std::lock_guard lock(mu_);
  held_ += bytes;
}

void MemoryBudget::Give(std::size_t bytes) {
  std::lock_guard lock(mu_);
  held_ -= bytes;
  givenBack_ += bytes;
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
