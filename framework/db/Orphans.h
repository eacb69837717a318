#pragma once
// Sessions lost in the middle of a statement (a read timed out, the network
// failed, it was cut off at this end), or closed here without the database
// being heard to end them: the database may still run them, so each keeps
// its place among the pool's until it has ended there. The list and every
// way it may change, in one place; it does no I/O and takes no lock (the
// pool's lock guards it), and the pool's control thread judges each orphan
// due (see ControlSession::Find) and settles what it found here.
//
// The rules it keeps:
// - An orphan holds its place until it is judged ended on its node, or is
//   found on another node than the one the control session reaches (a
//   failover to a standby): that node is not reached, so the place is given
//   back, and the orphan is remembered, to be judged again (and ended) if
//   its node is reached again. Of those, only as many as the pool has places
//   are remembered, the oldest forgotten first.
// - One whose thread was told to end is looked at again soon (it ends a
//   moment later, once it has rolled back what it had begun); one that could
//   not be judged (no control session), a little later.
// - One left by settings since replaced names nothing the control session
//   can reach: it is taken as ended.
// - A read that waits to run again waits for its orphan's end (or for it to
//   be found elsewhere, where nothing of it runs where the read will run).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/db/Connect.h"

namespace lumora {

class Orphans {
 public:
  using Clock = std::chrono::steady_clock;

  // Looked at again this soon once its thread was told to end, and this
  // late when it could not be judged.
  static constexpr std::chrono::milliseconds kEndedSoon{50};
  static constexpr std::chrono::milliseconds kJudgeLater{200};

  struct Orphan {
    SessionIdentity who;
    std::shared_ptr<bool> ended;  // told to a read that waits to run again
    std::uint64_t generation = 0;  // of the settings it was connected with
    Clock::time_point nextTry;
    bool killed = false;     // KILL CONNECTION of its thread was sent
    bool holdsPlace = true;  // until it has ended, or is found elsewhere
  };
  enum class Verdict {
    kEnded,      // gone from its node
    kKilled,     // its thread was told to end: looked at again soon
    kOtherNode,  // not on the node reached: holds no place here
    kLater,      // not judged now (no control session)
  };

  // `remembered`: how many found elsewhere are kept at most.
  explicit Orphans(std::size_t remembered) : remembered_(remembered) {}

  // A session lost or closed here: its place passes to the orphan. What
  // tells its end to a read waiting to run again.
  std::shared_ptr<bool> Add(const SessionIdentity& who, std::uint64_t generation, Clock::time_point now);
  // Those due to be judged now, taken out of the list until they are settled.
  std::vector<Orphan> TakeDue(Clock::time_point now);
  // Puts back those judged, as their verdicts say (`generation`: the
  // settings now); returns how many places came free.
  std::size_t Settle(std::vector<Orphan>& judged, const std::vector<Verdict>& verdicts, std::uint64_t generation,
                     Clock::time_point now);
  // The control session reached another node: those found elsewhere are
  // judged again now, there.
  void NodeReached(Clock::time_point now);
  // The pool closes: nobody waits for an orphan's end any more.
  void EndAll();

  std::size_t PlacesHeld() const;
  bool empty() const { return list_.empty(); }
  // When the next is due (max: none).
  Clock::time_point NextDue() const;

 private:
  std::size_t remembered_;
  std::vector<Orphan> list_;
};

}  // namespace lumora
