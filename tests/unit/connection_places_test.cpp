// Which connection gives its place up for a newcomer, without sockets: each
// case is a sequence of steps on named connections and what each step gives.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/http/ConnectionPlaces.h"

namespace lumora {
namespace {

struct Step {
  std::string what;      // "admit NAME ADDRESS", "work NAME", "wait NAME", "leave NAME", "displace"
  std::string expected;  // admit: "" or the name given up, "refused"; displace: the name or ""
};

struct Case {
  const char* name;
  std::size_t places;
  std::vector<Step> steps;
  std::size_t taken;  // at the end
};

// Runs the steps on fresh places; the clock moves a millisecond a step, so
// "longest waiting" is the order of the steps.
void RunSteps(const Case& c) {
  ConnectionPlaces places(c.places);
  std::map<std::string, std::unique_ptr<ConnectionPlaces::Place>> named;
  std::map<const ConnectionPlaces::Place*, std::string> names;
  auto now = ConnectionPlaces::Clock::time_point{};
  for (const auto& step : c.steps) {
    now += std::chrono::milliseconds(1);
    std::istringstream words(step.what);
    std::string op, name, address;
    words >> op >> name >> address;
    std::string got;
    if (op == "admit") {
      auto& place = named[name];
      place = std::make_unique<ConnectionPlaces::Place>();
      names[place.get()] = name;
      const auto admission =
          places.Admit(*place, ConnectionPlaces::KeyOf(boost::asio::ip::make_address(address)), now);
      got = admission.admitted ? (admission.displaced ? names[admission.displaced] : "") : "refused";
      if (admission.displaced) {
        EXPECT_TRUE(admission.displaced->displaced()) << c.name << ": " << step.what;
      }
    } else if (op == "displace") {
      const auto* place = places.Displace();
      got = place ? names[place] : "";
    } else if (op == "work") {
      places.Work(*named.at(name));
    } else if (op == "wait") {
      places.Wait(*named.at(name), now);
    } else if (op == "leave") {
      places.Leave(*named.at(name));
    }
    EXPECT_EQ(got, step.expected) << c.name << ": " << step.what;
  }
  EXPECT_EQ(places.taken(), c.taken) << c.name;
}

TEST(ConnectionPlaces, WhoMakesRoomForANewcomer) {
  const Case cases[] = {
      {"the address holding the most connections gives up its longest waiting",
       4,
       {{"admit a1 127.0.0.2", ""},
        {"admit b1 127.0.0.3", ""},
        {"admit b2 127.0.0.3", ""},
        {"admit b3 127.0.0.3", ""},
        {"admit c1 127.0.0.4", "b1"},   // .3 holds three
        {"admit a2 127.0.0.2", "b2"},   // .3 holds two, the others one
        {"admit b4 127.0.0.3", "a1"},   // .2 holds two, a1 the longer waiting
        {"admit c2 127.0.0.4", "b3"}},  // .3 holds two again
       4},
      {"addresses holding as many: the longest waiting goes",
       2,
       {{"admit a1 127.0.0.2", ""}, {"admit b1 127.0.0.3", ""}, {"admit c1 127.0.0.4", "a1"}},
       2},
      {"a connection at work keeps its place; with every one at work a newcomer is refused",
       2,
       {{"admit a1 127.0.0.2", ""},
        {"work a1", ""},
        {"admit a2 127.0.0.2", ""},
        {"work a2", ""},
        {"admit b1 127.0.0.3", "refused"},
        {"displace", ""},
        {"wait a1", ""},
        {"admit b2 127.0.0.3", "a1"}},
       2},
      {"a connection that waits again waits at the end of its address's line",
       3,
       {{"admit a1 127.0.0.2", ""},
        {"admit a2 127.0.0.2", ""},
        {"work a1", ""},
        {"wait a1", ""},
        {"admit b1 127.0.0.3", ""},
        {"admit b2 127.0.0.3", "a2"}},
       3},
      {"a newcomer may take the place of its own address's last connection",
       1,
       {{"admit a1 127.0.0.2", ""}, {"admit a2 127.0.0.2", "a1"}, {"admit a3 127.0.0.2", "a2"}},
       1},
      {"a place left is free again, and a place given up is not left twice",
       2,
       {{"admit a1 127.0.0.2", ""},
        {"admit b1 127.0.0.3", ""},
        {"leave b1", ""},
        {"admit c1 127.0.0.4", ""},
        {"displace", "a1"},
        {"leave a1", ""},
        {"admit d1 127.0.0.5", ""}},
       2},
      {"an IPv6 address counts by its /64, an IPv4 address written as IPv6 as itself",
       3,
       {{"admit x1 2001:db8::1", ""},
        {"admit x2 2001:db8::2", ""},
        {"admit y1 2001:db8:0:1::1", ""},
        {"admit z1 127.0.0.9", "x1"},          // one /64 holds two
        {"admit z2 ::ffff:127.0.0.9", "x2"},   // each holds one: the longest waiting
        {"admit w1 2001:db8:0:2::1", "z1"}},  // 127.0.0.9 holds two
       3},
  };
  for (const auto& c : cases) RunSteps(c);
}

}  // namespace
}  // namespace lumora
