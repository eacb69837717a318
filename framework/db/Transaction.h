#pragma once
// Statements and transactions the database rolled back, run again.
#include <exception>
#include <functional>
#include <string_view>

namespace lumora {

class Session;

// How often a statement or transaction the database rolled back runs again.
// A deadlock clears at once (one of the clients got through); a lock-wait
// timeout has already waited long, so it gets fewer tries. A transaction a
// lost session rolled back runs once more, as a lost read does.
struct RetryLimits {
  int deadlockTries = 12;
  int lockWaitTries = 3;
  int lostSessionTries = 2;
};
inline constexpr RetryLimits kRetryLimits{};
// A short random pause before the next try, growing with the try (1..64 ms),
// so the clients that collided do not meet again at once.
void RetryPause(int attempt);

// Runs `work` as one transaction on the session and commits it. When the
// database rolls it back (deadlock, lock-wait timeout, also a deadlock at
// COMMIT, where a cluster reports a conflict) or the session is lost before
// COMMIT (which rolls it back), it is rolled back and `work` runs again
// whole, up to the limits above, after a short random pause. Nothing of a
// run lost that way is stored: every statement after the loss fails too,
// none on a fresh session (see Session::begin), so a `work` that lets such
// a failure go and writes again has stored nothing when it runs again, and
// its commit fails as the loss. `again` may let another failure of `work`
// run again too (a lost race for a key). A COMMIT that fails with anything
// but a deadlock fails with DbError::outcomeUnknown() and never runs again;
// any other failure is thrown after the rollback, and so is any failure of
// a session the pool cut off, which runs nothing again. `isolation`
// ("REPEATABLE READ") is the level of each try, on whatever session it runs.
void RunTransaction(Session& session, const std::function<void()>& work,
                    std::string_view isolation = {},
                    const std::function<bool(const std::exception&)>& again = nullptr);

}  // namespace lumora
