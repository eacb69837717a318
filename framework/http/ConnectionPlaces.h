#pragma once
// The places of client connections, and which connection gives its place up
// when a newcomer finds every place taken. It knows nothing of sockets: the
// listener holds one Place in each connection and asks under its own lock.
//
// A connection that only waits (for a request head, between requests, or
// while an answer given from its head is written) holds its place until
// every place is taken. Then the one that has waited longest of the address
// holding the most connections gives its place up: a flood of connections
// from a few addresses displaces its own, and behind a proxy (one address
// for everyone) the longest waiting goes. A connection working on a request
// is never displaced; only when every connection works is a newcomer refused.
#include <array>
#include <chrono>
#include <cstddef>
#include <list>
#include <set>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace lumora {

class ConnectionPlaces {
 public:
  using Clock = std::chrono::steady_clock;
  // A client's address as the rule counts it: an IPv4 address (also when
  // written as IPv6), or an IPv6 address's /64, which one holder has whole.
  using Key = std::array<unsigned char, 16>;
  static Key KeyOf(const boost::asio::ip::address& address);

 private:
  struct Peer;

 public:
  // One connection's place. Everything in it belongs to the places' owner,
  // under its lock.
  class Place {
   public:
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    // Its place went to a newcomer: its connection is to be closed.
    bool displaced() const { return displaced_; }

   private:
    friend class ConnectionPlaces;
    Peer* peer_ = nullptr;  // while it holds a place
    bool waiting_ = false;
    bool displaced_ = false;
    Clock::time_point waitingSince_;
    // Its node of its address's waiting line, kept here while it is out of
    // the line: joining and leaving move the node, so neither allocates
    // under the lock that every request of every connection takes.
    std::list<Place*> outOfLine_{this};
    const std::list<Place*>::iterator inLine_ = outOfLine_.begin();
  };

  explicit ConnectionPlaces(std::size_t places) : places_(places) {}
  ConnectionPlaces(const ConnectionPlaces&) = delete;
  ConnectionPlaces& operator=(const ConnectionPlaces&) = delete;

  void SetPlaces(std::size_t places) { places_ = places; }
  std::size_t taken() const { return taken_; }
  // Places that only wait: those a newcomer may have.
  std::size_t waiting() const { return waiting_; }

  struct Admission {
    bool admitted = false;
    // The waiting place that was given up for the newcomer, if one was.
    Place* displaced = nullptr;
  };
  // A newcomer from `key` asks for a place and, admitted, waits for its
  // first request. Nothing changes when it throws (no memory for an address
  // seen for the first time).
  Admission Admit(Place& newcomer, const Key& key, Clock::time_point now);
  // A newcomer cannot even be taken (no descriptor left): the place that
  // would be given up for it is given up now. Null when no place only waits.
  Place* Displace();
  // The connection only waits from now on, at the end of its address's line.
  void Wait(Place& place, Clock::time_point now);
  // The connection works on a request: its place cannot be given up.
  void Work(Place& place);
  // The connection is closed: its place is free (unless given up already).
  void Leave(Place& place);

 private:
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };
  // The addresses with waiting connections, ranked by the connections they
  // hold and then by how long their longest-waiting connection has waited:
  // the last one gives up a connection when a newcomer needs a place.
  struct Rank {
    std::size_t connections;
    Clock::time_point longestWaitingSince;
    Peer* peer;
    bool operator<(const Rank& o) const;
  };
  using Ranking = std::set<Rank>;
  struct Peer {
    Key key;
    std::size_t connections = 0;
    std::list<Place*> line;  // those that only wait, the longest waiting first
    bool ranked = false;
    Ranking::iterator rank;
    Ranking::node_type spare;  // its ranking node while it is not ranked
  };

  void Rerank(Peer& peer);
  void LeaveLine(Place& place);
  // Gives up the place ranked last; null when none waits.
  Place* GiveUpOne();
  // Its connection no longer counts for its address.
  void Unpeer(Place& place);

  std::size_t places_;
  std::size_t taken_ = 0;
  std::size_t waiting_ = 0;
  std::unordered_map<Key, Peer, KeyHash> peers_;
  Ranking ranking_;
  Peer* admitting_ = nullptr;  // the newcomer's address, while a place is given up for it
};

}  // namespace lumora
