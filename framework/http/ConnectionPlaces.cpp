/*
 * Decides which client connection gives up its place when every place is taken. Each address key
 * has a Peer holding a line of its waiting places, and the Ranking set orders only peers with
 * someone in line, so its last element gives one up. Admit reserves all memory for a new address
 * before any counter changes. Wait, Work and Leave move a place's own list node in and out of its
 * peer's line. Each change to a line's front or a peer's count goes through Rerank, which moves
 * the peer's single set node between the set and its spare.
 */
#include "framework/http/ConnectionPlaces.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace lumora {

ConnectionPlaces::Key ConnectionPlaces::KeyOf(const boost::asio::ip::address& from) {
  // Bytes past the address stay zero. Byte 15 tells the families apart, so an IPv4 address and an
  // IPv6 prefix with the same leading bytes get different keys.
  Key key{};
  auto address = from;
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), key.begin());
    key[15] = 4;
  } else {
    const auto bytes = address.to_v6().to_bytes();
    // Only the first 8 bytes, the /64, are kept, so every address in that prefix counts as one.
    std::copy(bytes.begin(), bytes.begin() + 8, key.begin());
    key[15] = 6;
  }
  return key;
}

std::size_t ConnectionPlaces::KeyHash::operator()(const Key& key) const {
  std::uint64_t a, b;
  std::memcpy(&a, key.data(), 8);
  std::memcpy(&b, key.data() + 8, 8);
  return std::hash<std::uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
}

bool ConnectionPlaces::Rank::operator<(const Rank& o) const {
  if (connections != o.connections) return connections < o.connections;
  // With equal counts, the earlier waitingSince sorts later. Of two peers with 3 connections each,
  // one waiting since 2 and one since 5, the one since 2 is last and gives up first.
  if (longestWaitingSince != o.longestWaitingSince) return longestWaitingSince > o.longestWaitingSince;
  return std::less<Peer*>()(peer, o.peer);
}

ConnectionPlaces::Admission ConnectionPlaces::Admit(Place& newcomer, const Key& key, Clock::time_point now) {
  Admission admission;
  // What may need memory comes first, while nothing has changed: the
  // address's entry and its ranking node, when it is new.
  auto [entry, fresh] = peers_.try_emplace(key);
  Peer& peer = entry->second;
  if (fresh) {
    try {
      peer.key = key;
      // Inserting and then extracting allocates the node now and keeps it as spare, so later
      // reranks allocate nothing.
      peer.spare = ranking_.extract(ranking_.insert(Rank{0, now, &peer}).first);
    } catch (...) {
      peers_.erase(entry);
      throw;
    }
  }
  if (taken_ >= places_) {
    admitting_ = &peer;  // kept, though the place given up be its last one
    admission.displaced = GiveUpOne();
    admitting_ = nullptr;
    // No place waits anywhere. A fresh entry with no connections is dropped again, so the refusal
    // leaves nothing behind.
    if (!admission.displaced) {
      if (peer.connections == 0) peers_.erase(entry);
      return admission;
    }
  }
  admission.admitted = true;
  ++taken_;
  ++peer.connections;
  newcomer.peer_ = &peer;
  Rerank(peer);
  Wait(newcomer, now);  // it waits for its first request head
  return admission;
}

ConnectionPlaces::Place* ConnectionPlaces::Displace() { return GiveUpOne(); }

ConnectionPlaces::Place* ConnectionPlaces::GiveUpOne() {
  if (ranking_.empty()) return nullptr;
  // Only peers with a non-empty line are ranked, so front() exists and is that peer's
  // longest-waiting place.
  Place& place = *ranking_.rbegin()->peer->line.front();
  LeaveLine(place);
  place.displaced_ = true;
  --taken_;
  Unpeer(place);
  return &place;
}

void ConnectionPlaces::Wait(Place& place, Clock::time_point now) {
  if (place.displaced_ || place.waiting_ || !place.peer_) return;
  Peer& peer = *place.peer_;
  place.waitingSince_ = now;
  const bool first = peer.line.empty();
  peer.line.splice(peer.line.end(), place.outOfLine_, place.inLine_);
  place.waiting_ = true;
  ++waiting_;
  // Only the first to join changes the line's front, and with it the peer's rank.
  if (first) Rerank(peer);
}

void ConnectionPlaces::Work(Place& place) { LeaveLine(place); }

void ConnectionPlaces::Leave(Place& place) {
  if (place.displaced_ || !place.peer_) return;
  LeaveLine(place);
  --taken_;
  Unpeer(place);
}

void ConnectionPlaces::LeaveLine(Place& place) {
  if (!place.waiting_) return;
  Peer& peer = *place.peer_;
  const bool wasFirst = peer.line.front() == &place;
  place.outOfLine_.splice(place.outOfLine_.end(), peer.line, place.inLine_);
  place.waiting_ = false;
  --waiting_;
  if (wasFirst) Rerank(peer);
}

void ConnectionPlaces::Unpeer(Place& place) {
  Peer& peer = *place.peer_;
  place.peer_ = nullptr;
  --peer.connections;
  if (peer.connections == 0 && &peer != admitting_) {
    const Key key = peer.key;  // the entry goes with its peer
    if (peer.ranked) ranking_.erase(peer.rank);
    peers_.erase(key);
    return;
  }
  Rerank(peer);
}

void ConnectionPlaces::Rerank(Peer& peer) {
  if (peer.line.empty()) {
    // An empty line takes the peer out of the ranking, and its node is kept for the next time it
    // waits.
    if (peer.ranked) peer.spare = ranking_.extract(peer.rank);
    peer.ranked = false;
    return;
  }
  // The node moves in and out of the ranking: nothing is allocated after
  // the address's first admission.
  Ranking::node_type node = peer.ranked ? ranking_.extract(peer.rank) : std::move(peer.spare);
  node.value() = Rank{peer.connections, peer.line.front()->waitingSince_, &peer};
  peer.rank = ranking_.insert(std::move(node)).position;
  peer.ranked = true;
}

}  // namespace lumora
