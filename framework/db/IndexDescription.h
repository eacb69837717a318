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
//   what was known is forgotten) or the control session reached another
//   node (a failover, a restart).
// - A read judged bounded that ran longer than one can is suspect: an index
//   it was judged by may have been dropped, or it waited for a lock a teller
//   holds. The database's own plan of its statement (EXPLAIN) tells which,
//   at a turn no sooner than kEarliestAgain after the last turn began, so a
//   database that is slow for every read is not asked again and again. Only
//   a plan that reads a whole table or index, or no plan to be had, has the
//   indexes read; one statement is kept at a time, and the first waits.
// - A read that began before the settings or the node changed (a generation)
//   is never kept: it may describe the database as it was, or another one.
// - A read that fails leaves what is known as it was (a lost or full
//   database says nothing of its indexes), and is tried again after a pause
//   that doubles from kRetryFirst up to kReadEvery (exponential backoff). A
//   read that succeeds, or a new generation, starts the pauses afresh.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/db/TableIndexes.h"

namespace lumora {

class IndexDescription {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kReadEvery{30};
  static constexpr std::chrono::seconds kEarliestAgain{5};
  static constexpr std::chrono::seconds kRetryFirst{1};

  // A turn of the describer.
  struct Turn {
    std::uint64_t generation = 0;  // to give back to Planned and Done
    // A statement that ran long, whose plan is asked first (see Planned);
    // empty: the indexes are read.
    std::string planOf;
  };
  // What the plan of a statement that ran long says.
  enum class Plan {
    kThroughIndex,  // it finds its rows through an index: it waited on something else
    kScan,          // it reads a whole table or index
    kUnknown,       // no plan was had (refused, timed out, the session lost)
  };

  // What is known (null while nothing is).
  std::shared_ptr<const TableIndexes> Current() const;

  // The pool is used: the first read is due, if none is known or under way.
  void Used(Clock::time_point now);
  // The settings changed: what was known is forgotten, and read again at once.
  void SettingsChanged(Clock::time_point now);
  // The control session reached another node: read again at once.
  void NodeChanged(Clock::time_point now);
  // A read judged bounded ran longer than one can; `statement` is its text.
  void RanLong(Clock::time_point now, std::string_view statement);

  // The turn to take now, if one is due and none is under way.
  std::optional<Turn> Begin(Clock::time_point now);
  // What the plan asked for in the turn of that generation said: whether
  // the indexes are to be read now, in the same turn (then Done follows).
  bool Planned(std::uint64_t generation, Plan plan);
  // What the read made in the turn of that generation gave (null: it failed).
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
  void NewGenerationLocked();
  void WakeLocked();

  mutable std::mutex mu_;
  std::condition_variable turn_;
  std::uint64_t wakes_ = 0;
  std::shared_ptr<const TableIndexes> current_;
  std::uint64_t generation_ = 0;  // the settings and node a read is for
  bool used_ = false;
  bool reading_ = false;  // a turn is under way
  Clock::time_point lastBegan_;
  Clock::time_point due_ = Clock::time_point::max();  // the next read
  std::chrono::seconds retryPause_ = kRetryFirst;     // after the next read that fails
  std::optional<std::string> suspect_;                 // a statement that ran long, its plan not asked yet
  Clock::time_point suspectDue_;                       // when its plan is asked
};

}  // namespace lumora
