#include "framework/db/HealthCheck.h"

namespace lumora {

bool HealthCheck::WayGone(Wait wait, Clock::time_point began, Clock::time_point now) const {
  const std::optional<Answer>& answer = wait == Wait::kCheck ? answered_ : connected_;
  return answer && answer->began >= began && now >= answer->countsFrom;
}

bool HealthCheck::Want() {
  if (wanted_) return false;
  wanted_ = true;
  return !asking_;
}

bool HealthCheck::Ask(Clock::time_point now) {
  if (now < NextAskAt()) return false;
  wanted_ = false;  // the waits that still want one say so again
  asking_ = true;
  lastAsked_ = now;
  return true;
}

HealthCheck::Clock::time_point HealthCheck::NextAskAt() const {
  if (!wanted_ || asking_) return Clock::time_point::max();
  return lastAsked_ ? *lastAsked_ + kAskEvery : Clock::time_point{};  // never asked: now
}

void HealthCheck::Answered(Clock::time_point exchangeBegan, Clock::time_point now, Exchange exchange) {
  asking_ = false;
  const Answer answer{exchangeBegan, exchange == Exchange::kPing ? now + kGrace : now};
  if (!answered_ || exchangeBegan > answered_->began) answered_ = answer;
  if (exchange == Exchange::kConnect && (!connected_ || exchangeBegan > connected_->began)) connected_ = answer;
}

void HealthCheck::NotAnswered() { asking_ = false; }

}  // namespace lumora
