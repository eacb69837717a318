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
// Who goes first: requests to routes whose recent answers were small, then
// requests to routes not seen lately, then requests to routes whose recent
// answers were large. So a health check or a customer look-up is never stuck
// behind pulls of whole tables. Requests to routes known for large answers
// are worked on a few at a time (they take a core each, and the database one
// more) and leave an eighth of the slots to the others; a route not seen
// lately has at most that many requests worked on until its first answer
// tells which kind it is (a crowd asking for a table nobody asked for lately
// does not take every slot before that is known).
//
// Each kind goes in the order it came, but a request on a connection whose
// client has taken an answer whole counts as having come kHeadStart earlier
// than it did, and while such clients ask for large answers, requests on
// other connections take at most half the slots for large answers. Clients
// that hang up before their answer and ask again on a new connection (a
// timeout shorter than the answer takes) would otherwise be ahead of every
// reading client all the time, and the work for them is thrown away; a new
// connection waits at most kHeadStart longer for it, and always has a share.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumora {

class RequestQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // A slot held by a request, to be given back with Release.
  struct Slot {
    std::string route;
    bool probe = false;  // of a route not seen lately
    bool large = false;  // of a route known for large answers
    bool proven = false; // on a connection whose client has taken an answer whole
  };

  // A request waiting in line (its connection); the line keeps it alive
  // while it is in it.
  class Waiter {
   public:
    virtual ~Waiter() = default;
    bool inLine() const;  // under the line's lock

   protected:
    // Its turn has come: it holds `slot` from now on. Called on the thread
    // that freed the slot, no lock held: it only hands the news on to the
    // one that owns the request. When it throws, the slot goes back.
    virtual void Granted(Slot slot) = 0;

   private:
    friend class RequestQueue;
    std::string route_;
    Clock::time_point turn_;  // when it came, less its head start
    bool proven_ = false;
    bool inLine_ = false;
    std::list<std::shared_ptr<Waiter>>::iterator place_;
  };

  // An answer this large or larger makes its route one of large answers.
  static constexpr std::size_t kLargeAnswer = std::size_t(8) << 20;
  // What is known of a route is kept this long after its last answer.
  static constexpr std::chrono::seconds kKnownFor{60};
  static constexpr std::chrono::seconds kHeadStart{2};

  // `largeAtOnce`: requests to routes of large answers worked on at once.
  RequestQueue(std::size_t slots, std::size_t largeAtOnce);
  RequestQueue(const RequestQueue&) = delete;
  RequestQueue& operator=(const RequestQueue&) = delete;

  // The route of a request, as the line tells routes apart.
  static std::string RouteOf(std::string_view method, std::string_view path);

  // A request to `route` asks for a slot: taken now when one is free for it
  // and nobody in line goes first. `proven`: its client has taken an answer
  // whole on this connection.
  bool TryTake(const std::string& route, bool proven, Slot& slot);
  // Or it waits in line, having come at `since`: true when a slot was free
  // for it after all (it holds `slot` and is not in line), else Granted
  // comes once it is its turn.
  bool Wait(const std::shared_ptr<Waiter>& waiter, const std::string& route, bool proven, Clock::time_point since,
            Slot& slot);
  // It leaves the line (its client left, its wait is up, the server stops):
  // false when its turn came first (Granted was called, the slot is its).
  bool Leave(Waiter& waiter);
  // The request's answer is built (`answerBytes` long), or it stopped
  // (`complete` false): its slot goes to the next in line.
  void Release(const Slot& slot, std::size_t answerBytes, bool complete);

  std::size_t inProgress() const;
  std::size_t waiting() const;

 private:
  enum class Kind { kSmall, kUnknown, kLarge };
  using Granting = std::vector<std::pair<std::shared_ptr<Waiter>, Slot>>;
  struct Route {
    Clock::time_point knownUntil{}, largeUntil{};
    std::size_t probing = 0;  // requests in progress while it was not known
  };
  // Under mu_.
  Kind KindOf(const std::string& route, Clock::time_point now);
  bool MayTake(const std::string& route, Kind kind, bool proven, Clock::time_point now) const;
  Slot TakeLocked(const std::string& route, Kind kind, bool proven, Clock::time_point now);
  // A slot for a request that asks now, when it may have one.
  bool TakeIfMay(const std::string& route, bool proven, Clock::time_point now, Slot& slot);
  // Gives free slots to those in line whose turn it is; they hear it once
  // the lock is let go (Deliver).
  void GrantLocked(Granting& granted);
  void ReleaseLocked(const Slot& slot, std::size_t answerBytes, bool complete);
  void Deliver(Granting& granted);
  void ForgetOldRoutes(Clock::time_point now);

  mutable std::mutex mu_;
  const std::size_t slots_;
  const std::size_t reserved_;  // slots that requests to routes of large answers leave free
  const std::size_t probes_;    // requests of a route not seen lately worked on at once
  const std::size_t largeAtOnce_;
  std::size_t inProgress_ = 0, largeInProgress_ = 0;
  std::size_t unprovenLarge_ = 0;  // of those, on connections not proven
  Clock::time_point provenLargeUntil_{};  // reading clients ask for large answers till then
  std::list<std::shared_ptr<Waiter>> line_;  // in the order they came
  std::unordered_map<std::string, Route> routes_;
};

}  // namespace lumora
