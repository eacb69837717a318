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
// The rules: a proxy's priority classes with a limit of requests in
// progress per class (HAProxy's maxconn, timeout queue and priority class),
// and fair queuing by flow within the whole class (as Kubernetes' API
// Priority and Fairness queues requests by flow):
// - A request's class is what it asks (RequestClass), told before its work
//   starts. Whole requests are worked on at most `wholeAtOnce` at a time
//   (each takes a core, and the database one more), one at a time while
//   answers on disk hold the whole disk budget, and none begin while slow
//   readers hold their part of the answer memory (`room`).
// - A bounded request waits for a slot only, and goes before every whole
//   one: a look-up never waits behind pulls of whole tables. Bounded
//   requests go first come, first served.
// - Whole requests in line take turns by their client's address (deficit
//   round robin over the addresses, every request costing one quantum),
//   first come, first served within one address. The round goes through
//   the addresses in a fixed order, so an address that has nobody in line
//   for a moment (a client reading its last answer) keeps its place in it.
//   An address alone may take every place: this is no limit per address
//   (partners reach the server from behind one address).
// - No place is ever kept idle: a slot given back, or room come back, goes
//   at once to the next in line that may have it.
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "framework/http/AnswerBudget.h"
#include "framework/http/ConnectionPlaces.h"
#include "framework/http/HttpTypes.h"

namespace lumora {

class RequestQueue {
 public:
  // A client's address, as the turns of whole requests tell flows apart.
  using Address = ConnectionPlaces::Key;

  // A slot held by a request, to be given back with Release.
  struct Slot {
    RequestClass requestClass = RequestClass::kBounded;
  };

  class Waiter;

 private:
  // A request in line and what it asked.
  struct Entry {
    std::shared_ptr<Waiter> waiter;
    RequestClass asks;
  };
  using Line = std::list<Entry>;

 public:
  // A request waiting in line (its connection); the line keeps it alive
  // while it is in it.
  class Waiter {
   public:
    explicit Waiter(const Address& from) : from_(from) {}
    virtual ~Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    const Address& from() const { return from_; }

   protected:
    // Its turn has come: it holds `slot` from now on. Called with no lock of
    // the line's held (on the thread that freed the slot, or that asked for
    // one), and never under the listener's: it only hands the news on to the
    // one that owns the request. When it throws, the slot goes to the next
    // in line.
    virtual void Granted(Slot slot) = 0;

   private:
    friend class RequestQueue;
    const Address from_;
    // Under the line's lock: whether it is in line, and where.
    bool inLine_ = false;
    Line::iterator place_;
  };

  // `wholeAtOnce`: requests of the whole class worked on at once; as `room`
  // goes, one at a time or none (asked under the line's lock; it must not
  // take it).
  using Room = AnswerBudget::WholeRoom;
  RequestQueue(std::size_t slots, std::size_t wholeAtOnce, std::function<Room()> room = nullptr);
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // A request of class `asks` from the client at `from` asks for a slot:
  // taken now when its class may have one and nobody in line goes first.
  bool TryTake(RequestClass asks, const Address& from, Slot& slot);
  // Or it waits in line: true when a slot was free for it after all (it
  // holds `slot` and is not in line), else Granted comes once it is its turn.
  bool Wait(const std::shared_ptr<Waiter>& waiter, RequestClass asks, Slot& slot);
  // It leaves the line (its client left, its wait is up, the server stops):
  // false when it was not in line (its turn came first: Granted was called,
  // the slot is its). Nothing is allocated.
  bool Leave(Waiter& waiter);
  // The request's answer is built, or it stopped: its slot goes to the next
  // in line. Nothing is allocated once the count has changed, and nothing
  // is thrown.
  void Release(Slot slot) noexcept;
  // Room may have come back meanwhile (a slow reader's answer written): those
  // in line whose turn it is now go. Called every so often.
  void GrantWaiting() noexcept;

  std::size_t inProgress() const;
  std::size_t waiting() const;

 private:
  // Whole requests in line by their client's address, the addresses in the
  // order of the round.
  using Flows = std::map<Address, Line>;

  // Under mu_.
  bool MayTakeLocked(RequestClass asks) const noexcept;
  bool WholeMayTakeLocked() const noexcept;
  // Moves those in line whose turn it is into `granted`, a slot taken for
  // each; they hear it once the lock is let go (Deliver).
  void GrantLocked(Line& granted) noexcept;
  void GrantFirst(Line& line, Line& granted) noexcept;
  // A slot for a request that asks now, when it may have one; those in line
  // whose turn came first go into `granted`.
  bool TakeIfMay(RequestClass asks, const Address& from, Slot& slot, Line& granted) noexcept;
  void GiveBackLocked(Slot slot) noexcept;
  void Deliver(Line& granted) noexcept;

  mutable std::mutex mu_;
  const std::size_t slots_;
  const std::size_t wholeAtOnce_;
  const std::function<Room()> room_;
  std::size_t inProgress_ = 0, wholeInProgress_ = 0;
  Line bounded_;           // first come, first served
  Flows whole_;            // an address only while it has a request in line
  std::size_t wholeWaiting_ = 0;
  Address lastTurn_{};     // the address whose whole request went last: the round goes on after it
};

}  // namespace lumora
