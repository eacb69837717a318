#pragma once
// The requests in progress and the line of those waiting for their turn.
//
// At most `slots` requests are worked on at once: a request holds a slot
// from the moment its body is in until its answer is built (not while it is
// written). A request that finds no slot for it waits in line, holding no
// thread (its connection waits on its loop), for the queue wait at most; then
// it is answered 503. So clients that ask again at once, or open a
// connection for every request, are served in turn instead of being refused
// and asking again.
//
// The rules, as a proxy's priority classes with a limit of requests in
// progress per class (HAProxy's maxconn, timeout queue and priority class;
// Envoy's max requests per priority):
// - A request's class is what it asks (RequestClass), told before its work
//   starts; requests of the whole class are worked on at most `wholeAtOnce`
//   at a time (each takes a core, and the database one more), and one at a
//   time while room for answers is tight (`room`: answers on disk hold
//   the whole disk budget, so one more whole answer has nowhere to go).
// - The line is served in the order requests came, a request whose class is
//   at its limit passed over: a look-up never waits behind pulls of whole
//   tables, whatever route they share.
// - A request on a connection whose client has taken an answer whole counts
//   as having come kHeadStart earlier than it did (HAProxy's
//   set-priority-offset).
//   Clients that hang up before their answer and ask again on a new
//   connection (a timeout shorter than the answer takes) would otherwise be
//   ahead of every reading client all the time, and the work for them is
//   thrown away; a new connection waits at most kHeadStart longer for it.
// - A whole place such a client frees when its answer is built waits for a
//   client like it, kHeadStart at most (an anticipatory scheduler's idle
//   wait for the one that used it last): the client reads its answer and
//   asks again, and without the wait a request that came meanwhile would
//   have taken the place, the client then waiting for it in turn.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/http/HttpTypes.h"

namespace lumora {

class RequestQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // A slot held by a request, to be given back with Release.
  struct Slot {
    RequestClass requestClass = RequestClass::kBounded;
    bool proven = false;  // asked on a connection whose client has taken an answer whole
  };

  // A request waiting in line (its connection); the line keeps it alive
  // while it is in it.
  class Waiter {
   public:
    virtual ~Waiter() = default;
    bool inLine() const;  // under the line's lock

   protected:
    // Its turn has come: it holds `slot` from now on. Called with no lock of
    // the line's held (on the thread that freed the slot, or that asked for
    // one), and never under the listener's: it only hands the news on to the
    // one that owns the request. When it throws, the slot goes to the next
    // in line.
    virtual void Granted(Slot slot) = 0;

   private:
    friend class RequestQueue;
    RequestClass asks_ = RequestClass::kBounded;
    bool proven_ = false;
    Clock::time_point turn_;  // when it came, less its head start
    bool inLine_ = false;
    std::list<std::shared_ptr<Waiter>>::iterator place_;
  };

  static constexpr std::chrono::seconds kHeadStart{2};

  // `wholeAtOnce`: requests of the whole class worked on at once; as `room`
  // goes, one at a time or none (asked under the line's lock; it must not
  // take it).
  using Room = AnswerBudget::WholeRoom;
  RequestQueue(std::size_t slots, std::size_t wholeAtOnce, std::function<Room()> room = nullptr);
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // A request of class `asks` asks for a slot: taken now when its class is
  // within its limit and nobody in line goes first. `proven` as for Wait.
  bool TryTake(RequestClass asks, Slot& slot, bool proven = false);
  // Or it waits in line, having come at `since`: true when a slot was free
  // for it after all (it holds `slot` and is not in line), else Granted
  // comes once it is its turn. `proven`: its client has taken an answer
  // whole on this connection.
  bool Wait(const std::shared_ptr<Waiter>& waiter, RequestClass asks, bool proven, Clock::time_point since,
            Slot& slot);
  // It leaves the line (its client left, its wait is up, the server stops):
  // false when its turn came first (Granted was called, the slot is its).
  bool Leave(Waiter& waiter);
  // The request's answer is built, or it stopped: its slot goes to the next
  // in line. `answered`: its answer is on its way to a client that stays;
  // a whole place a proven request frees then waits for a proven request,
  // kHeadStart at most. Nothing is allocated once the count has changed,
  // and nothing is thrown.
  void Release(Slot slot, bool answered = false) noexcept;
  // Room may have come back meanwhile (a slow reader's answer written): those
  // in line whose turn it is now go. Called every so often.
  void GrantWaiting() noexcept;

  std::size_t inProgress() const;
  std::size_t waiting() const;

 private:
  using Line = std::list<std::shared_ptr<Waiter>>;
  // Under mu_.
  bool MayTakeLocked(RequestClass asks, bool proven) const noexcept;
  bool WholeMayTakeLocked(bool proven) const noexcept;
  void TakeLocked(RequestClass asks, bool proven) noexcept;
  void ForgetWaitsLocked(Clock::time_point now) noexcept;
  void GiveBackLocked(Slot slot) noexcept;
  // Moves those in line whose turn it is into `granted`, a slot taken for
  // each; they hear it once the lock is let go (Deliver).
  void GrantLocked(Line& granted) noexcept;
  // A slot for a request that asks now, when it may have one; those in line
  // whose turn came first go into `granted`.
  bool TakeIfMay(RequestClass asks, bool proven, Slot& slot, Line& granted) noexcept;
  void Deliver(Line& granted) noexcept;

  mutable std::mutex mu_;
  const std::size_t slots_;
  const std::size_t wholeAtOnce_;
  const std::function<Room()> room_;
  std::size_t inProgress_ = 0, wholeInProgress_ = 0;
  // Whole places that wait for a proven request, until then, oldest first:
  // at most wholeAtOnce_ (room for them is kept from the start).
  std::vector<Clock::time_point> waitsForProven_;
  // The line, one per class (a proxy's pending queue per priority), each in
  // the order of turns: the next to go is the first of one of them.
  Line bounded_, whole_;
  Line& LineOf(RequestClass asks) { return asks == RequestClass::kWhole ? whole_ : bounded_; }
};

}  // namespace lumora
