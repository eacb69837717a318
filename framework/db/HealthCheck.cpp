/*
 * Keeps, under the pool's lock, the latest answers the database gave elsewhere and the stage of
 * the one question out. The control thread calls Next no sooner than NextAt says and performs the
 * step it returns. It then reports answers through Answered, a lost ping through PingLost, and the
 * end of a connect through ConnectOver, which puts the stage back to idle. Waits read the stored
 * answers through WayGone.
 */
#include "framework/db/HealthCheck.h"

namespace lumora {

bool HealthCheck::Covers(const std::optional<Heard>& heard, Clock::time_point began, Clock::time_point now) {
  // A wait that began at 10.0 s, with a ping begun at 10.2 s and answered at 10.5 s, is covered
  // only from 10.6 s, the answer plus kGrace. A ping begun at 9.9 s never covers it.
  return heard && heard->began >= began && now >= heard->countsFrom;
}

void HealthCheck::Keep(std::optional<Heard>& heard, const Heard& answer) {
  // Only an exchange begun later replaces the stored one, so a late answer to an older exchange
  // cannot push countsFrom back. On an equal start the first answer stays.
  if (!heard || answer.began > heard->began) heard = answer;
}

HealthCheck::Verdict HealthCheck::WayGone(Wait wait, Clock::time_point began, Clock::time_point now) const {
  // A connect is judged by logins alone; a refusal or a ping says nothing of it.
  if (wait == Wait::kConnect) return Covers(connected_, began, now) ? Verdict::kGone : Verdict::kNothing;
  if (Covers(loggedIn_, began, now)) return Verdict::kGone;
  if (Covers(refused_, began, now)) return Verdict::kRefused;
  return Verdict::kNothing;
}

bool HealthCheck::Want() {
  if (wanted_) return false;
  wanted_ = true;
  return stage_ == Stage::kIdle;
}

HealthCheck::Step HealthCheck::Next(Clock::time_point now, bool canPing) {
  switch (stage_) {
    case Stage::kIdle:
      if (now < NextAt()) return Step::kNone;
      // Clearing this means a question asked now does not lead to another unless a wait calls Want
      // again.
      wanted_ = false;  // the waits that still want one say so again
      lastAsked_ = now;
      if (canPing) {
        stage_ = Stage::kPinging;
        pingSent_ = now;
        pingLost_ = false;
        return Step::kPing;
      }
      stage_ = Stage::kConnecting;
      return Step::kConnect;
    case Stage::kPinging:
      // The ping stays out, and counts whenever it is answered; a connect
      // asks besides.
      if (!pingLost_ && now < pingSent_ + kPingAnswersWithin) return Step::kNone;
      // pingSent_ stays set. A late ping answer still counts through Answered but no longer ends
      // the question, since the stage is no longer kPinging.
      stage_ = Stage::kConnecting;
      return Step::kConnect;
    case Stage::kConnecting:
      break;
  }
  return Step::kNone;
}

HealthCheck::Clock::time_point HealthCheck::NextAt() const {
  switch (stage_) {
    case Stage::kIdle:
      if (!wanted_) return Clock::time_point::max();
      // The zero time point lies before any now, so a first question is due at once.
      return lastAsked_ ? *lastAsked_ + kAskEvery : Clock::time_point{};  // never asked: now
    case Stage::kPinging:
      return pingLost_ ? Clock::time_point{} : pingSent_ + kPingAnswersWithin;
    case Stage::kConnecting:
      break;
  }
  return Clock::time_point::max();
}

void HealthCheck::Answered(Clock::time_point began, Clock::time_point at, Answer answer) {
  switch (answer) {
    case Answer::kPing:
      Keep(loggedIn_, Heard{began, at + kGrace});
      // Only an answer to this ping or a newer one ends the question; an older ping's answer does
      // not.
      if (stage_ == Stage::kPinging && began >= pingSent_) stage_ = Stage::kIdle;
      break;
    case Answer::kLogin:
      Keep(loggedIn_, Heard{began, at});
      Keep(connected_, Heard{began, at});
      break;
    case Answer::kRefusal:
      // A refusal leaves loggedIn_ untouched, so it never says every idle session is gone.
      Keep(refused_, Heard{began, at + kGrace});
      break;
  }
}

void HealthCheck::PingLost() {
  if (stage_ == Stage::kPinging) pingLost_ = true;
}

void HealthCheck::ConnectOver() {
  if (stage_ == Stage::kConnecting) stage_ = Stage::kIdle;
}

}  // namespace lumora
