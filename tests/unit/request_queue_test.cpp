// The line for slots on its own, driven as the request threads and the loops
// drive it: who is granted a slot, in which order, and that the counts stay
// right whatever a waiter does when it hears of its turn.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/http/RequestQueue.h"

namespace lumora {
namespace {

using Clock = RequestQueue::Clock;
using Room = RequestQueue::Room;
using std::chrono::milliseconds;
constexpr RequestClass kBounded = RequestClass::kBounded;
constexpr RequestClass kWhole = RequestClass::kWhole;

// Slots held, in the order they were taken, with whose they are.
struct Held {
  std::vector<std::pair<std::string, RequestQueue::Slot>> slots;
  std::vector<std::string> order;  // who took a slot, in turn
};

// A request in line: it notes its turn, as a connection hands it to its loop.
class Waiter : public RequestQueue::Waiter {
 public:
  Waiter(std::string name, Held& held, int throws = 0) : name_(std::move(name)), held_(held), throws_(throws) {}

 protected:
  void Granted(RequestQueue::Slot slot) override {
    if (throws_ > 0) {
      --throws_;
      throw std::bad_alloc();
    }
    held_.slots.emplace_back(name_, slot);
    held_.order.push_back(name_);
  }

 private:
  std::string name_;
  Held& held_;
  int throws_;
};

struct Arrival {
  std::string name;
  RequestClass asks;
  bool proven;      // its client has taken an answer whole
  int agoMs;        // when it came, before the line is looked at
};

struct Case {
  const char* what;
  std::size_t slots, wholeAtOnce;
  bool tight;                      // room for answers is tight
  std::vector<RequestClass> held;  // slots taken before anyone waits
  std::vector<Arrival> arrivals;   // in this order
  // Who took a slot, in turn: those that took one at once as they came, then
  // those in line as the slots are given back, oldest slot first.
  std::string order;
};

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

TEST(RequestQueue, WhoGoesNext) {
  const Case cases[] = {
      {"in the order they came", 1, 2, false, {kBounded},
       {{"a", kBounded, false, 30}, {"b", kBounded, false, 20}, {"c", kBounded, false, 10}},
       "a b c"},
      {"a look-up passes pulls of whole tables at their limit", 4, 2, false, {kWhole, kWhole},
       {{"w", kWhole, false, 30}, {"x", kWhole, false, 20}, {"b", kBounded, false, 10}},
       "b w x"},
      {"a pull within its limit goes in its turn", 2, 2, false, {kBounded, kBounded},
       {{"w", kWhole, false, 30}, {"b", kBounded, false, 20}},
       "w b"},
      {"a pull whose class is at its limit is passed over, not the whole line", 2, 1, false, {kBounded, kWhole},
       {{"w", kWhole, false, 30}, {"b", kBounded, false, 20}, {"c", kBounded, false, 10}},
       "b w c"},
      {"a client that took an answer whole counts as come two seconds earlier", 1, 2, false, {kBounded},
       {{"new", kBounded, false, 1500}, {"reader", kBounded, true, 0}},
       "reader new"},
      {"never more than two seconds earlier", 1, 2, false, {kBounded},
       {{"new", kBounded, false, 2500}, {"reader", kBounded, true, 0}},
       "new reader"},
      {"a reader passes those that came less than two seconds before it", 1, 2, false, {kBounded},
       {{"old", kBounded, false, 2500}, {"new", kBounded, false, 1000}, {"newer", kBounded, false, 500},
        {"reader", kBounded, true, 0}, {"last", kBounded, false, 0}},
       "old reader new newer last"},
      {"the head start holds for pulls too", 4, 1, false, {kWhole},
       {{"new", kWhole, false, 1500}, {"reader", kWhole, true, 0}},
       "reader new"},
      {"one pull at a time while room is tight", 4, 2, true, {kWhole},
       {{"w", kWhole, false, 30}, {"b", kBounded, false, 20}},
       "b w"},
  };
  for (const auto& c : cases) {
    const bool tight = c.tight;
    RequestQueue line(c.slots, c.wholeAtOnce, [&] { return tight ? Room::kOneAtATime : Room::kEnough; });
    Held held;
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      RequestQueue::Slot slot;
      ASSERT_TRUE(line.TryTake(c.held[i], slot)) << c.what;
      held.slots.emplace_back("held" + std::to_string(i), slot);
    }
    std::vector<std::shared_ptr<Waiter>> waiters;
    const auto now = Clock::now();
    for (const auto& a : c.arrivals) {
      waiters.push_back(std::make_shared<Waiter>(a.name, held));
      RequestQueue::Slot slot;
      if (line.Wait(waiters.back(), a.asks, a.proven, now - milliseconds(a.agoMs), slot)) {
        held.slots.emplace_back(a.name, slot);
        held.order.push_back(a.name);
      }
    }
    // Slots given back oldest first, until everyone has had one.
    for (std::size_t next = 0; next < held.slots.size(); ++next) line.Release(held.slots[next].second);
    EXPECT_EQ(Joined(held.order), c.order) << c.what;
    EXPECT_EQ(line.inProgress(), 0u) << c.what;
    EXPECT_EQ(line.waiting(), 0u) << c.what;
  }
}

// Pulls wait while room is tight, and go again once it is not: at the next
// slot given back, or as soon as a newcomer asks, in their turn before it.
TEST(RequestQueue, PullsGoAgainOnceRoomIsNoLongerTight) {
  bool tight = true;
  RequestQueue line(8, 3, [&] { return tight ? Room::kOneAtATime : Room::kEnough; });
  Held held;
  RequestQueue::Slot first, bounded;
  ASSERT_TRUE(line.TryTake(kWhole, first));
  auto w = std::make_shared<Waiter>("w", held);
  RequestQueue::Slot slot;
  EXPECT_FALSE(line.Wait(w, kWhole, false, Clock::now(), slot));
  EXPECT_TRUE(line.TryTake(kBounded, bounded));  // the others go on
  EXPECT_EQ(line.waiting(), 1u);
  tight = false;
  RequestQueue::Slot later;
  EXPECT_TRUE(line.TryTake(kWhole, later));  // within the limit again: the one in line went first
  EXPECT_EQ(Joined(held.order), "w");
  EXPECT_EQ(line.inProgress(), 4u);
  ASSERT_EQ(held.slots.size(), 1u);
  for (const auto& s : {first, bounded, later, held.slots[0].second}) line.Release(s);
  EXPECT_EQ(line.inProgress(), 0u);
}

// While slow readers hold their part of memory no pull begins, look-ups go
// on, and the pulls in line go as soon as room is back, with no slot given
// back to tell the line (the listener looks every so often).
TEST(RequestQueue, NoPullBeginsWhileSlowReadersHoldTheirPart) {
  Room room = Room::kNone;
  RequestQueue line(8, 3, [&] { return room; });
  Held held;
  RequestQueue::Slot slot, bounded;
  EXPECT_FALSE(line.TryTake(kWhole, slot));
  auto w = std::make_shared<Waiter>("w", held);
  EXPECT_FALSE(line.Wait(w, kWhole, false, Clock::now(), slot));
  EXPECT_TRUE(line.TryTake(kBounded, bounded));
  line.GrantWaiting();
  EXPECT_TRUE(held.order.empty());
  room = Room::kEnough;
  line.GrantWaiting();
  EXPECT_EQ(Joined(held.order), "w");
  ASSERT_EQ(held.slots.size(), 1u);
  for (const auto& s : {bounded, held.slots[0].second}) line.Release(s);
  EXPECT_EQ(line.inProgress(), 0u);
}

// A request whose news of its turn cannot be handed on (no memory to post
// it) gives its slot to the next in line, and the count stays right: every
// later request finds its slot at once. (The count once went below zero,
// and every request after waited out the queue wait.)
TEST(RequestQueue, ASlotThatCannotBeHandedOnGoesToTheNext) {
  RequestQueue line(1, 2);
  Held held;
  RequestQueue::Slot first;
  ASSERT_TRUE(line.TryTake(kBounded, first));
  const auto unlucky = std::make_shared<Waiter>("unlucky", held, 1);
  const auto twice = std::make_shared<Waiter>("twice", held, 2);
  const auto next = std::make_shared<Waiter>("next", held);
  RequestQueue::Slot slot;
  const auto now = Clock::now();
  ASSERT_FALSE(line.Wait(unlucky, kBounded, false, now - milliseconds(30), slot));
  ASSERT_FALSE(line.Wait(twice, kWhole, false, now - milliseconds(20), slot));
  ASSERT_FALSE(line.Wait(next, kBounded, false, now - milliseconds(10), slot));
  line.Release(first);
  EXPECT_EQ(Joined(held.order), "next");
  EXPECT_EQ(line.inProgress(), 1u);
  EXPECT_EQ(line.waiting(), 0u);
  EXPECT_FALSE(unlucky->inLine());
  ASSERT_EQ(held.slots.size(), 1u);
  line.Release(held.slots[0].second);
  EXPECT_EQ(line.inProgress(), 0u);
  for (int i = 0; i < 3; ++i) {
    RequestQueue::Slot again;
    EXPECT_TRUE(line.TryTake(kWhole, again));
    line.Release(again);
  }
  EXPECT_EQ(line.inProgress(), 0u);
}

// A request that leaves the line is not granted; one whose turn came first
// is told it cannot leave (its slot is on its way to it).
TEST(RequestQueue, LeavingTheLine) {
  RequestQueue line(1, 1);
  Held held;
  RequestQueue::Slot first;
  ASSERT_TRUE(line.TryTake(kBounded, first));
  const auto gone = std::make_shared<Waiter>("gone", held);
  const auto stays = std::make_shared<Waiter>("stays", held);
  RequestQueue::Slot slot;
  ASSERT_FALSE(line.Wait(gone, kBounded, false, Clock::now() - milliseconds(10), slot));
  ASSERT_FALSE(line.Wait(stays, kBounded, false, Clock::now(), slot));
  EXPECT_TRUE(line.Leave(*gone));
  EXPECT_FALSE(line.Leave(*gone));
  line.Release(first);
  EXPECT_EQ(Joined(held.order), "stays");
  EXPECT_FALSE(line.Leave(*stays));
  ASSERT_EQ(held.slots.size(), 1u);
  line.Release(held.slots[0].second);
  EXPECT_EQ(line.inProgress(), 0u);
}

// A whole place a reading client frees as its answer is built waits for it
// to ask again: a request that came meanwhile (a client that hangs up and
// asks again, say) does not take it, and the reader goes on at once. The
// place waits two seconds at most; then those in line have it. Without the
// wait the reader queued behind such requests for every answer.
TEST(RequestQueue, AWholePlaceAReaderFreesWaitsForItsNextRequest) {
  RequestQueue line(32, 2);
  Held held;
  RequestQueue::Slot reader, other;
  ASSERT_TRUE(line.TryTake(kWhole, reader, true));
  ASSERT_TRUE(line.TryTake(kWhole, other));
  line.Release(reader, true);  // its answer on its way to it

  RequestQueue::Slot slot;
  EXPECT_FALSE(line.TryTake(kWhole, slot)) << "a newcomer took the reader's place";
  const auto waiting = std::make_shared<Waiter>("waiting", held);
  ASSERT_FALSE(line.Wait(waiting, kWhole, false, Clock::now(), slot));
  line.GrantWaiting();
  EXPECT_TRUE(held.order.empty());
  EXPECT_TRUE(line.TryTake(kBounded, slot)) << "look-ups go on";
  line.Release(slot);

  ASSERT_TRUE(line.TryTake(kWhole, reader, true)) << "the reader waited for its own place";
  line.Release(reader);  // its client gone: no wait
  line.GrantWaiting();
  EXPECT_EQ(Joined(held.order), "waiting");
  ASSERT_EQ(held.slots.size(), 1u);
  line.Release(held.slots[0].second);

  // A place no reader comes back for goes to the line two seconds later.
  ASSERT_TRUE(line.TryTake(kWhole, reader, true));
  line.Release(reader, true);
  const auto later = std::make_shared<Waiter>("later", held);
  const auto since = Clock::now();
  ASSERT_FALSE(line.Wait(later, kWhole, false, since, slot));
  while (held.order.size() < 2 && Clock::now() - since < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(milliseconds(50));  // as the loops' sweep asks
    line.GrantWaiting();
  }
  EXPECT_EQ(Joined(held.order), "waiting later");
  EXPECT_GE(Clock::now() - since, RequestQueue::kHeadStart - milliseconds(100));
  line.Release(other);
  line.Release(held.slots.back().second);
  EXPECT_EQ(line.inProgress(), 0u);

  // A place freed for a client that does not stay, or by a request not
  // proven, waits for nobody.
  for (const bool proven : {true, false}) {
    RequestQueue::Slot a, b;
    ASSERT_TRUE(line.TryTake(kWhole, a, proven));
    ASSERT_TRUE(line.TryTake(kWhole, b));
    line.Release(a, !proven);
    EXPECT_TRUE(line.TryTake(kWhole, a)) << proven;
    line.Release(a);
    line.Release(b);
  }
}

}  // namespace
}  // namespace lumora
