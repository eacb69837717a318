#pragma once
// Another machine on the network, for a test: a network namespace of its
// own, joined to the test's by a veth pair, with an address of its own. A
// test listens there (a DbRelay on Listen() plays a database host) and makes
// the host vanish the way one does when it loses power or its cable is cut:
// from Vanish() on, what it would send back is dropped without a word (no
// reset, no ICMP), so whoever talks to it hears only silence, while what it
// holds on its other side (the relay's connections to the test database)
// stays open.
//
// Making the namespace needs root and iproute2's `ip`; when it cannot be
// made the constructor throws FarHost::Unavailable, which says why.
#include <stdexcept>
#include <string>

namespace lumora::test {

class FarHost {
 public:
  struct Unavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  // Also takes away what a run that crashed left behind.
  FarHost();
  ~FarHost();
  FarHost(const FarHost&) = delete;
  FarHost& operator=(const FarHost&) = delete;

  // The host's address, as the test's side reaches it.
  const std::string& address() const { return far_; }
  // A socket made inside the host's namespace, listening on its address at
  // a port of the system's choosing: the connections it takes are the
  // host's, whichever thread accepts them. The caller owns it.
  int Listen() const;
  // From now on nothing the host sends reaches the test's side.
  void Vanish();
  // The host is back at its address: what it sends reaches the test's side
  // again.
  void Return();

 private:
  void TakeDown();
  std::string namespace_;
  std::string link_;  // the test's end of the veth pair
  std::string near_;  // the test's side's address on it
  std::string far_;
};

}  // namespace lumora::test
