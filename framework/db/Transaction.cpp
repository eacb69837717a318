/*
 * Runs a caller's work as one transaction on a session, rolling back after any failure and running
 * it again for failures counted as deadlocks, lock waits, lost connections or ones the caller's
 * predicate accepts, each kind against its own limit, pausing randomly between tries.
 */
#include "framework/db/Transaction.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "framework/db/Session.h"

namespace lumora {

void RetryPause(int attempt) {
  // Seeded per thread from its id and the clock, so threads that collided draw different pauses.
  thread_local std::minstd_rand jitter(static_cast<unsigned>(
      std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
      static_cast<std::size_t>(std::chrono::steady_clock::now().time_since_epoch().count())));
  // The pause is 1..ceiling ms: attempt 3 gives ceiling 8, so 1..8 ms; attempt 0 clamps to 1, so
  // 1..2 ms.
  const int ceiling = 1 << std::clamp(attempt, 1, 6);  // up to 64 ms
  std::this_thread::sleep_for(std::chrono::milliseconds(1 + static_cast<int>(jitter() % ceiling)));
}

void RunTransaction(Session& session, const std::function<void()>& work, std::string_view isolation,
                    const std::function<bool(const std::exception&)>& again) {
  int deadlocks = 0, lockWaits = 0, losses = 0, others = 0;
  for (;;) {
    try {
      session.begin(isolation);
      work();
      session.commit();
      return;
    } catch (const std::exception& e) {
      if (session.inTransaction()) {
        try {
          session.rollback();
        } catch (...) {
          session.disconnect();  // gone or unknown: the transaction goes with it
        }
      }
      if (session.cut()) throw;  // its work was cut off: nothing runs again
      const auto* db = dynamic_cast<const DbError*>(&e);
      bool runAgain = false;
      // A failure whose outcome is unknown may have committed, so it is never run again.
      if (db && db->outcomeUnknown()) {
        runAgain = false;
      } else if (db && db->code() == 1213) {
        runAgain = ++deadlocks < kRetryLimits.deadlockTries;
      } else if (db && db->code() == 1205) {
        runAgain = ++lockWaits < kRetryLimits.lockWaitTries;
      } else if (db && IsConnectionLost(db->code())) {
        runAgain = ++losses < kRetryLimits.lostSessionTries;
      } else if (again && again(e)) {
        // Failures the caller accepts share the deadlock limit.
        runAgain = ++others < kRetryLimits.deadlockTries;
      }
      if (!runAgain) throw;
      // The pause grows with every try so far, of all kinds together.
      RetryPause(deadlocks + lockWaits + losses + others);
    }
  }
}

}  // namespace lumora
