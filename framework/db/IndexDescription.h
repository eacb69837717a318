#pragma once
// What a pool knows of its database's indexes (TableIndexes), and when it
// reads them again: the state and every way it may change, in one place. It
// does no I/O; the pool's describer thread reads, on a session of the pool's,
// whenever Begin hands it a turn, and gives what it read to Done.
//
// The rules it keeps:
// - Nothing is known until the first read, which is due once the pool is
//   first used: until then every read is judged whole.
// - It is read again every kReadEvery, and at once when the database may
//   have changed under it: the settings changed (another database, maybe:
//   what was known is forgotten), the control session reached another node (a
//   failover, a restart), or a read judged bounded ran longer than one can
//   (an index dropped since). A read asked for early comes no sooner than
//   kEarliestAgain after the last one began, so a database that is slow
//   for every read is not asked again and again.
// - A read that began before the settings or the node changed (a generation)
//   is never kept: it may describe the database as it was, or another one.
// - A read that fails leaves what is known as it was (a lost or full
//   database says nothing of its indexes), and is tried again at the next
//   turn.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/db/TableIndexes.h"

namespace lumora {

class IndexDescription {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kReadEvery{30};
  static constexpr std::chrono::seconds kEarliestAgain{5};

  // What is known (null while nothing is).
  std::shared_ptr<const TableIndexes> Current() const;

  // The pool is used: the first read is due, if none is known or under way.
  void Used(Clock::time_point now);
  // The settings changed: what was known is forgotten, and read again at once.
  void SettingsChanged(Clock::time_point now);
  // The control session reached another node: read again at once.
  void NodeChanged(Clock::time_point now);
  // A read judged bounded ran longer than one can: read again soon.
  void RanLong(Clock::time_point now);

  // A read to make now, if one is due and none is under way: its
  // generation, to give back to Done.
  std::optional<std::uint64_t> Begin(Clock::time_point now);
  // What the read begun with that generation gave (null: it failed).
  void Done(std::uint64_t generation, std::shared_ptr<const TableIndexes> read, Clock::time_point now);
  // When the next read is due (max: none, the pool not used yet).
  Clock::time_point NextDue() const;

  // For the describer thread: waits until a read may be due, `stop` says so,
  // or Wake; its transitions above wake it themselves.
  template <class Stop>
  void WaitForTurn(Stop stop) {
    std::unique_lock lock(mu_);
    const auto due = NextDueLocked();
    const auto woken = wakes_;
    const auto changed = [&] { return stop() || wakes_ != woken; };
    if (due == Clock::time_point::max())
      turn_.wait(lock, changed);
    else
      turn_.wait_until(lock, due, changed);
  }
  void Wake();

 private:
  Clock::time_point NextDueLocked() const;
  void AskLocked(Clock::time_point at);

  mutable std::mutex mu_;
  std::condition_variable turn_;
  std::uint64_t wakes_ = 0;
  std::shared_ptr<const TableIndexes> current_;
  std::uint64_t generation_ = 0;  // the settings and node a read is for
  bool used_ = false;
  bool reading_ = false;
  Clock::time_point lastBegan_;
  Clock::time_point due_ = Clock::time_point::max();  // the next read
};

}  // namespace lumora
