#pragma once
// The places a pool's sessions hold in the database, and whether the
// database has room for one more: the count and every way it may change, in
// one place. It does no I/O and takes no lock (the pool's lock guards it).
//
// The rules it keeps:
// - At most `max` places are taken: sessions connected or connecting, and
//   sessions lost or closed here that have not yet ended in the database.
// - A connect the database refused for want of room (every connection
//   taken, the account's own limit reached) is not tried again for a
//   moment; after that, one connect at a time asks again, as a circuit
//   breaker's half-open probe does, not every request that waits; the room
//   counts as found again once a probe connects.
// - While the database has no room, a request that no session of the
//   pool's can come back to is refused at once, with the database's words.
#include <chrono>
#include <cstddef>
#include <optional>

#include "framework/db/DbError.h"

namespace lumora {

class Places {
 public:
  using Clock = std::chrono::steady_clock;

  // A connect refused for want of room is not tried again for this long.
  static constexpr std::chrono::seconds kRoomAgainAfter{1};

  explicit Places(std::size_t max) : max_(max) {}

  enum class Taken {
    kNo,       // none now: wait, and look again by LookAgainBy
    kYes,      // a place for a new session
    kAsProbe,  // a place, and this connect asks whether the database has room again
  };
  // A place for a request's new session.
  Taken Take(Clock::time_point now);
  // A place for a session that connects again (its earlier one lost): not a
  // probe, but no sooner than the database may have room.
  bool TakeToReconnect(Clock::time_point now);
  void Give(std::size_t places = 1);

  // The database refused a connect for want of room.
  void Refused(const DbError& refusal, Clock::time_point now);
  // The probe is over; `roomFound`: it connected.
  void ProbeOver(bool roomFound);
  // The refusal a request gets at once: the database has no room, and no
  // session of the pool's is in use that could come back (`noneInUse`).
  const DbError* RefuseAtOnce(Clock::time_point now, bool noneInUse) const;
  // When one who waits for a place looks again: at `latest`, or sooner when
  // the pause after a refusal ends and a place is free.
  Clock::time_point LookAgainBy(Clock::time_point now, Clock::time_point latest) const;

  std::size_t taken() const { return taken_; }
  std::size_t max() const { return max_; }

 private:
  std::size_t max_;
  std::size_t taken_ = 0;
  Clock::time_point noRoomUntil_;
  std::optional<DbError> noRoom_;  // the last refusal, until a probe connects
  bool probing_ = false;
};

}  // namespace lumora
