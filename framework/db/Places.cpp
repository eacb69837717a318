/*
 * Counts the database places a pool's sessions hold and, after a refusal for want of room, pauses
 * connects for kRoomAgainAfter, then lets only one Take at a time probe until ProbeOver reports
 * room found; reconnects skip the probe gate.
 */
#include "framework/db/Places.h"

#include <algorithm>

namespace lumora {

Places::Taken Places::Take(Clock::time_point now) {
  // While a refusal stands and a probe is already out, every other request waits.
  if (taken_ >= max_ || now < noRoomUntil_ || (noRoom_ && probing_)) return Taken::kNo;
  ++taken_;
  if (!noRoom_) return Taken::kYes;
  probing_ = true;
  return Taken::kAsProbe;
}

bool Places::TakeToReconnect(Clock::time_point now) {
  if (taken_ >= max_ || now < noRoomUntil_) return false;
  ++taken_;
  return true;
}

// Clamped so the unsigned count never wraps: taken 1, Give(3) leaves 0.
void Places::Give(std::size_t places) { taken_ -= std::min(places, taken_); }

void Places::Refused(const DbError& refusal, Clock::time_point now) {
  noRoomUntil_ = now + kRoomAgainAfter;
  noRoom_ = refusal;
}

void Places::ProbeOver(bool roomFound) {
  probing_ = false;
  if (roomFound) noRoom_.reset();
}

const DbError* Places::RefuseAtOnce(Clock::time_point now, bool noneInUse) const {
  return noRoom_ && noneInUse && now < noRoomUntil_ ? &*noRoom_ : nullptr;
}

Places::Clock::time_point Places::LookAgainBy(Clock::time_point now, Clock::time_point latest) const {
  // A probe under way is waited for at `latest`: looking sooner finds the
  // gate shut again.
  if (taken_ < max_ && now < noRoomUntil_) return std::min(latest, noRoomUntil_);
  return latest;
}

}  // namespace lumora
