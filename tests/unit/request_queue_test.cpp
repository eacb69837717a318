// The line for slots on its own, driven as the request threads and the loops
// drive it: who is granted a slot, in which order, and that the counts stay
// right whatever a waiter does when it hears of its turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "framework/http/RequestQueue.h"

namespace lumora {
namespace {

using Room = RequestQueue::Room;
constexpr RequestClass kBounded = RequestClass::kBounded;
constexpr RequestClass kWhole = RequestClass::kWhole;

// Clients' addresses by a letter: 'a' is 10.0.0.1, 'b' 10.0.0.2, and so on.
RequestQueue::Address From(char client) {
  return ConnectionPlaces::KeyOf(boost::asio::ip::make_address("10.0.0." + std::to_string(client - 'a' + 1)));
}

// Slots held, in the order they were taken, with whose they are.
struct Held {
  std::vector<std::pair<std::string, RequestQueue::Slot>> slots;
  std::vector<std::string> order;  // who took a slot, in turn
};

// A request in line: it notes its turn, as a connection hands it to its loop.
class Waiter : public RequestQueue::Waiter {
 public:
  Waiter(std::string name, Held& held, char from = 'a', int throws = 0)
      : RequestQueue::Waiter(From(from)), name_(std::move(name)), held_(held), throws_(throws) {}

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
  char from;  // its client's address
};

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

// Requests come in the order given, after slots were taken for `held`; then
// the slots are given back oldest first until everyone has had one: who took
// a slot, in turn (those that took one at once as they came first).
std::string Turns(RequestQueue& line, const std::vector<RequestClass>& held, const std::vector<Arrival>& arrivals) {
  Held taken;
  for (std::size_t i = 0; i < held.size(); ++i) {
    RequestQueue::Slot slot;
    if (!line.TryTake(held[i], From('h'), slot)) return "no slot for held" + std::to_string(i);
    taken.slots.emplace_back("held" + std::to_string(i), slot);
  }
  std::vector<std::shared_ptr<Waiter>> waiters;
  for (const auto& a : arrivals) {
    waiters.push_back(std::make_shared<Waiter>(a.name, taken, a.from));
    RequestQueue::Slot slot;
    if (line.Wait(waiters.back(), a.asks, slot)) {
      taken.slots.emplace_back(a.name, slot);
      taken.order.push_back(a.name);
    }
  }
  for (std::size_t next = 0; next < taken.slots.size(); ++next) line.Release(taken.slots[next].second);
  return Joined(taken.order);
}

TEST(RequestQueue, WhoGoesNext) {
  struct Case {
    const char* what;
    std::size_t slots, wholeAtOnce;
    bool tight;                      // room for answers is tight
    std::vector<RequestClass> held;  // slots taken before anyone waits
    std::vector<Arrival> arrivals;   // in this order
    std::string order;
  } cases[] = {
      {"bounded requests in the order they came", 1, 2, false, {kBounded},
       {{"a", kBounded, 'a'}, {"b", kBounded, 'b'}, {"c", kBounded, 'a'}},
       "a b c"},
      {"a look-up passes pulls of whole tables at their limit", 4, 2, false, {kWhole, kWhole},
       {{"w", kWhole, 'a'}, {"x", kWhole, 'a'}, {"b", kBounded, 'a'}},
       "b w x"},
      {"a look-up in line goes before a pull that came first", 2, 2, false, {kBounded, kBounded},
       {{"w", kWhole, 'a'}, {"b", kBounded, 'a'}},
       "b w"},
      {"a pull whose class is at its limit is passed over, not the whole line", 2, 1, false, {kBounded, kWhole},
       {{"w", kWhole, 'a'}, {"b", kBounded, 'a'}, {"c", kBounded, 'a'}},
       "b c w"},
      {"pulls of one address in the order they came", 8, 1, false, {kWhole},
       {{"a1", kWhole, 'a'}, {"a2", kWhole, 'a'}, {"a3", kWhole, 'a'}},
       "a1 a2 a3"},
      {"pulls take turns by address, each in the order it came within its address", 8, 1, false, {kWhole},
       {{"a1", kWhole, 'a'}, {"a2", kWhole, 'a'}, {"a3", kWhole, 'a'}, {"c1", kWhole, 'c'}, {"b1", kWhole, 'b'},
        {"c2", kWhole, 'c'}},
       "a1 b1 c1 a2 c2 a3"},
      {"an address alone takes every place", 8, 3, false, {},
       {{"a1", kWhole, 'a'}, {"a2", kWhole, 'a'}, {"a3", kWhole, 'a'}, {"b1", kWhole, 'b'}, {"a4", kWhole, 'a'}},
       "a1 a2 a3 b1 a4"},
      {"one pull at a time while room is tight", 4, 2, true, {kWhole},
       {{"w", kWhole, 'a'}, {"b", kBounded, 'a'}},
       "b w"},
  };
  for (const auto& c : cases) {
    const bool tight = c.tight;
    RequestQueue line(c.slots, c.wholeAtOnce, [&] { return tight ? Room::kOneAtATime : Room::kEnough; });
    EXPECT_EQ(Turns(line, c.held, c.arrivals), c.order) << c.what;
    EXPECT_EQ(line.inProgress(), 0u) << c.what;
    EXPECT_EQ(line.waiting(), 0u) << c.what;
  }
}

// A reader pulling whole tables beside a crowd of another address: the place
// its answer frees goes at once to the crowd (nothing waits for the reader),
// and when the reader asks again its address's turn comes next, before the
// rest of the crowd that came before it. Its address keeps its place in the
// round while it reads.
TEST(RequestQueue, AReaderThatAsksAgainHasTheNextTurnBesideACrowd) {
  RequestQueue line(32, 2);
  Held held;
  RequestQueue::Slot reader, other;
  ASSERT_TRUE(line.TryTake(kWhole, From('b'), reader));
  ASSERT_TRUE(line.TryTake(kWhole, From('b'), other));
  std::vector<std::shared_ptr<Waiter>> crowd;
  for (int i = 0; i < 5; ++i) {
    crowd.push_back(std::make_shared<Waiter>("crowd" + std::to_string(i), held, 'a'));
    RequestQueue::Slot slot;
    ASSERT_FALSE(line.Wait(crowd.back(), kWhole, slot));
  }
  line.Release(reader);  // its answer built: the place goes on at once
  EXPECT_EQ(Joined(held.order), "crowd0");
  const auto again = std::make_shared<Waiter>("reader", held, 'b');
  RequestQueue::Slot slot;
  ASSERT_FALSE(line.Wait(again, kWhole, slot));
  line.Release(other);
  EXPECT_EQ(Joined(held.order), "crowd0 reader");
  for (std::size_t next = 0; next < held.slots.size(); ++next) line.Release(held.slots[next].second);
  EXPECT_EQ(Joined(held.order), "crowd0 reader crowd1 crowd2 crowd3 crowd4");
  EXPECT_EQ(line.inProgress(), 0u);
  EXPECT_EQ(line.waiting(), 0u);
}

// Requests of a few clients come, are given back and leave the line in a
// random order, as many loops and threads do at once; after every step:
// - no more than `slots` slots, nor `wholeAtOnce` whole ones, are held;
// - no place is idle while a request waits for it: a bounded request waits
//   only while every slot is held, a whole one only while its class is at
//   its limit (or every slot is held);
// - each address's requests of a class go in the order they came;
// - an address with a request in line has its turn before any other
//   address has had two: it waits at most one round of the others.
TEST(RequestQueue, NoPlaceIsIdleAndAddressesTakeTurns) {
  constexpr std::size_t kSlots = 6, kWholeAtOnce = 3;
  constexpr char kClients[] = {'a', 'b', 'c', 'd'};
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    Room room = Room::kEnough;
    RequestQueue line(kSlots, kWholeAtOnce, [&] { return room; });
    std::mt19937 random(seed);
    Held held;
    struct Waiting {
      std::shared_ptr<Waiter> waiter;
      RequestClass asks;
      char from;
      int number;  // in the order requests came
    };
    std::vector<Waiting> inLine;
    std::vector<RequestQueue::Slot> slots;  // held
    std::map<std::pair<char, RequestClass>, int> lastGone;
    // Whole turns given to other addresses since the address last had one
    // (or came into line with nobody of its own before it).
    std::map<char, int> passed;
    int numbered = 0;
    const auto slotsHeld = [&](RequestClass c) {
      return std::count_if(slots.begin(), slots.end(), [&](const auto& s) { return s.requestClass == c; });
    };
    const auto took = [&](char from, RequestClass asks, int number) {
      auto& last = lastGone[{from, asks}];
      EXPECT_LT(last, number) << seed << ": " << from << "'s requests out of order";
      last = number;
      if (asks != kWhole) return;
      for (const char other : kClients) {
        const bool waits = std::any_of(inLine.begin(), inLine.end(),
                                       [&](const Waiting& w) { return w.asks == kWhole && w.from == other; });
        if (other != from && waits) {
          EXPECT_LE(++passed[other], static_cast<int>(std::size(kClients)) - 1)
              << seed << ": " << other << " waits while " << from << " goes again";
        }
      }
      passed[from] = 0;
    };
    const auto heard = [&] {
      // Those whose turn came while the line was being changed.
      for (const auto& [name, slot] : held.slots) {
        const auto it = std::find_if(inLine.begin(), inLine.end(), [&](const Waiting& w) {
          return std::to_string(w.number) == name;
        });
        ASSERT_NE(it, inLine.end()) << seed << ": a slot for one not in line";
        EXPECT_EQ(slot.requestClass, it->asks);
        const Waiting gone = *it;
        inLine.erase(it);
        took(gone.from, gone.asks, gone.number);
        slots.push_back(slot);
      }
      held.slots.clear();
    };
    for (int step = 0; step < 4000; ++step) {
      const int what = static_cast<int>(random() % 10);
      if (what < 5) {  // a request comes
        const char from = kClients[random() % std::size(kClients)];
        const RequestClass asks = random() % 4 == 0 ? kBounded : kWhole;
        const int number = ++numbered;
        auto waiter = std::make_shared<Waiter>(std::to_string(number), held, from);
        const bool anyOfItsOwn = std::any_of(inLine.begin(), inLine.end(),
                                             [&](const Waiting& w) { return w.asks == kWhole && w.from == from; });
        if (asks == kWhole && !anyOfItsOwn) passed[from] = 0;
        inLine.push_back({waiter, asks, from, number});
        RequestQueue::Slot slot;
        const bool now = line.Wait(waiter, asks, slot);
        heard();
        if (now) {
          inLine.erase(std::find_if(inLine.begin(), inLine.end(), [&](const Waiting& w) { return w.number == number; }));
          took(from, asks, number);
          slots.push_back(slot);
        }
      } else if (what < 8 && !slots.empty()) {  // an answer is built
        const std::size_t i = random() % slots.size();
        const RequestQueue::Slot slot = slots[i];
        slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(i));
        line.Release(slot);
        heard();
      } else if (what < 9 && !inLine.empty()) {  // a client leaves the line
        const std::size_t i = random() % inLine.size();
        EXPECT_TRUE(line.Leave(*inLine[i].waiter)) << seed;
        inLine.erase(inLine.begin() + static_cast<std::ptrdiff_t>(i));
      } else {  // room for answers changes; the listener looks again
        room = random() % 3 == 0 ? Room::kOneAtATime : Room::kEnough;
        line.GrantWaiting();
        heard();
      }
      const auto whole = slotsHeld(kWhole);
      const std::size_t wholeLimit = room == Room::kEnough ? kWholeAtOnce : 1;
      ASSERT_LE(slots.size(), kSlots) << seed << " at step " << step;
      // Room that went away leaves those that began before it at work.
      if (room == Room::kEnough) {
        ASSERT_LE(whole, static_cast<long>(kWholeAtOnce)) << seed << " at step " << step;
      }
      const bool boundedWaits = std::any_of(inLine.begin(), inLine.end(), [](const Waiting& w) { return w.asks == kBounded; });
      const bool wholeWaits = std::any_of(inLine.begin(), inLine.end(), [](const Waiting& w) { return w.asks == kWhole; });
      if (boundedWaits) {
        ASSERT_EQ(slots.size(), kSlots) << seed << ": a slot idle at step " << step;
      }
      if (wholeWaits) {
        ASSERT_TRUE(slots.size() == kSlots || whole >= static_cast<long>(wholeLimit))
            << seed << ": a whole place idle at step " << step;
      }
      ASSERT_EQ(line.inProgress(), slots.size());
      ASSERT_EQ(line.waiting(), inLine.size());
    }
  }
}

// Pulls wait while room is tight, and go again once it is not: at the next
// slot given back, or as soon as a newcomer asks, in their turn before it.
TEST(RequestQueue, PullsGoAgainOnceRoomIsNoLongerTight) {
  bool tight = true;
  RequestQueue line(8, 3, [&] { return tight ? Room::kOneAtATime : Room::kEnough; });
  Held held;
  RequestQueue::Slot first, bounded;
  ASSERT_TRUE(line.TryTake(kWhole, From('h'), first));
  auto w = std::make_shared<Waiter>("w", held);
  RequestQueue::Slot slot;
  EXPECT_FALSE(line.Wait(w, kWhole, slot));
  EXPECT_TRUE(line.TryTake(kBounded, From('h'), bounded));  // the others go on
  EXPECT_EQ(line.waiting(), 1u);
  tight = false;
  RequestQueue::Slot later;
  EXPECT_TRUE(line.TryTake(kWhole, From('h'), later));  // within the limit again: the one in line went first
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
  EXPECT_FALSE(line.TryTake(kWhole, From('h'), slot));
  auto w = std::make_shared<Waiter>("w", held);
  EXPECT_FALSE(line.Wait(w, kWhole, slot));
  EXPECT_TRUE(line.TryTake(kBounded, From('h'), bounded));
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
  ASSERT_TRUE(line.TryTake(kBounded, From('h'), first));
  const auto unlucky = std::make_shared<Waiter>("unlucky", held, 'a', 1);
  const auto twice = std::make_shared<Waiter>("twice", held, 'b', 2);
  const auto next = std::make_shared<Waiter>("next", held, 'c');
  RequestQueue::Slot slot;
  ASSERT_FALSE(line.Wait(unlucky, kBounded, slot));
  ASSERT_FALSE(line.Wait(twice, kWhole, slot));
  ASSERT_FALSE(line.Wait(next, kWhole, slot));
  line.Release(first);
  EXPECT_EQ(Joined(held.order), "next");
  EXPECT_EQ(line.inProgress(), 1u);
  EXPECT_EQ(line.waiting(), 0u);
  EXPECT_FALSE(line.Leave(*unlucky));  // out of line: its turn came
  ASSERT_EQ(held.slots.size(), 1u);
  line.Release(held.slots[0].second);
  EXPECT_EQ(line.inProgress(), 0u);
  for (int i = 0; i < 3; ++i) {
    RequestQueue::Slot again;
    EXPECT_TRUE(line.TryTake(kWhole, From('h'), again));
    line.Release(again);
  }
  EXPECT_EQ(line.inProgress(), 0u);
}

// A request that leaves the line is not granted; one whose turn came first
// is told it cannot leave (its slot is on its way to it). So with pulls: an
// address whose only request left has no turn.
TEST(RequestQueue, LeavingTheLine) {
  for (const RequestClass asks : {kBounded, kWhole}) {
    RequestQueue line(1, 1);
    Held held;
    RequestQueue::Slot first;
    ASSERT_TRUE(line.TryTake(asks, From('h'), first));
    const auto gone = std::make_shared<Waiter>("gone", held, 'a');
    const auto stays = std::make_shared<Waiter>("stays", held, 'b');
    RequestQueue::Slot slot;
    ASSERT_FALSE(line.Wait(gone, asks, slot));
    ASSERT_FALSE(line.Wait(stays, asks, slot));
    EXPECT_TRUE(line.Leave(*gone));
    EXPECT_FALSE(line.Leave(*gone));
    EXPECT_EQ(line.waiting(), 1u);
    line.Release(first);
    EXPECT_EQ(Joined(held.order), "stays");
    EXPECT_FALSE(line.Leave(*stays));
    ASSERT_EQ(held.slots.size(), 1u);
    line.Release(held.slots[0].second);
    EXPECT_EQ(line.inProgress(), 0u);
    EXPECT_EQ(line.waiting(), 0u);
  }
}

}  // namespace
}  // namespace lumora
