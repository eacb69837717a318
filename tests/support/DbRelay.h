#pragma once
// A TCP relay between the program and the test databases, through which a
// test makes the network between them do what networks and load balancers
// do: send each new connection to the next database in turn, cut every
// connection at the program's end only (the database knows nothing of the
// loss, as when a network fails or a read times out), stop forwarding (a
// database host that stopped answering), or hold what passes for a while.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumora::test {

// Binds a socket to a port of the system's choosing on loopback and listens
// on it; returns the port.
unsigned short ListenOnLoopback(int listener, const char* who);

class DbRelay {
 public:
  // Each new connection goes to the next of these ports, in turn.
  explicit DbRelay(std::vector<unsigned short> to);
  explicit DbRelay(unsigned short to) : DbRelay(std::vector<unsigned short>{to}) {}
  // Takes connections on `listener`, a socket listening already, made
  // elsewhere (in another network namespace: the host it plays is another
  // machine); the relay closes it.
  DbRelay(int listener, std::vector<unsigned short> to);
  ~DbRelay();
  DbRelay(const DbRelay&) = delete;
  DbRelay& operator=(const DbRelay&) = delete;

  // The port it listens on (at loopback, unless its listener came made).
  unsigned short port() const { return port_; }
  // Every connection relayed so far is cut at the client's end only.
  void SeverClients();
  // Nothing passes either way until Thaw; connections stay open and new
  // ones are taken in, and hear nothing.
  void Freeze();
  void Thaw();
  // What clients send is held this long before it goes on.
  void DelayRequests(std::chrono::milliseconds d);
  // What a client sends that holds `text` is held `d` before it goes on
  // (and what it sends after, behind it).
  void DelayRequestsWith(std::string text, std::chrono::milliseconds d);
  // New connections go to these ports from now on (a failover); those
  // relayed so far stay where they are.
  void SendNewConnectionsTo(std::vector<unsigned short> to);
  // Once a client has sent `text`, every answer of the databases is held
  // `d` before it goes on.
  void DelayRepliesAfter(std::string text, std::chrono::milliseconds d);
  // Once a client has sent `text` ("" at once), what the databases send
  // goes on a byte at a time, `every` apart, as over a link that barely
  // moves: each wait for the next byte is short, the whole exchange long.
  void TrickleRepliesAfter(std::string text, std::chrono::milliseconds every);
  // Whether a client has sent `text` (since the relay started, or since
  // ForgetRequests) within `within`.
  bool WaitForRequest(const std::string& text, std::chrono::milliseconds within);
  // How many times clients have sent `text` (since the relay started, or
  // since ForgetRequests).
  std::size_t TimesSent(const std::string& text);
  // What clients have sent so far is forgotten: WaitForRequest and TimesSent
  // look only at what they send from now on.
  void ForgetRequests();
  // Every connection relayed so far goes silent for good, both ways, as
  // when its host lost power: what either end sends is taken in and dropped,
  // and neither end hears the other close. New connections go through.
  void SilenceOpenConnections();
  // Every connection relayed so far is reset at the client's end once the
  // client next sends anything, as by a host that restarted and no longer
  // knows it: until then it hears nothing more, and what it sends is not
  // passed on. New connections go through.
  void ResetOpenConnectionsWhenTheySpeak();
  // From now on every answer on the connections relayed so far is held `d`
  // before it goes on, while connections made later pass at once: the way
  // the program's sessions take is slow, a new one is not.
  void DelayRepliesOnOpenConnections(std::chrono::milliseconds d);
  // The next `count` connections clients make are taken in and closed
  // before the database is reached, as a proxy closes a connection whose
  // server is down: the client hears its end before any greeting.
  void EndNewConnections(std::size_t count);
  // From now on the databases' answers have `from` written over with `to`
  // (of the same length, so every packet keeps its size), as a proxy that
  // reached another database than the one named might answer.
  void ReplaceInReplies(std::string from, std::string to);
  // From now on nothing listens: a new connection is refused, as by a host
  // whose database stopped (connections relayed so far stay as they are).
  void StopListening();
  // Connections clients have made to the relay so far.
  std::size_t Accepted();
  // When each of them was taken in, in order: the pauses between a client's
  // connects are the gaps between these.
  std::vector<std::chrono::steady_clock::time_point> AcceptedAt();
  // The first statement a client sends that holds `text` goes on to the
  // database, and the database's answer to it is replaced by an error of
  // that code and message: the database did what it was asked, the client
  // is told it failed (as a cluster node that fails a COMMIT late does).
  void AnswerWithErrorOnce(std::string text, unsigned code, std::string message);
  // The first statement a client sends that holds `text` never reaches the
  // database: that client's connection is cut at its end then, as a network
  // fails under a statement on its way.
  void CutOnceWhenSent(std::string text);

 private:
  struct Pair {
    int client = -1, server = -1;
  };
  void Accept();
  // One direction of a pair, until either end closes; a client's end gone
  // leaves the database's end open, as a lost network does.
  void Pump(int from, int to, bool fromClient, std::size_t pair);
  // Under mu_: what passes must wait (frozen).
  std::vector<unsigned short> to_;
  std::size_t next_ = 0;
  int listener_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable changed_;
  bool frozen_ = false;
  std::chrono::milliseconds requestDelay_{0};
  std::string requestTrigger_;
  std::chrono::milliseconds triggeredDelay_{0};
  std::string replyTrigger_;
  std::chrono::milliseconds replyDelay_{0};
  bool repliesDelayed_ = false;
  std::string trickleTrigger_;
  std::chrono::milliseconds trickleEvery_{0};
  bool trickling_ = false;
  std::string sent_;  // what clients sent, for WaitForRequest
  std::string errorTrigger_;  // AnswerWithErrorOnce's
  std::string errorPacket_;   // its payload, without the header
  std::size_t errorPair_ = SIZE_MAX;  // the pair whose next answer it replaces
  std::string cutTrigger_;    // CutOnceWhenSent's
  std::vector<std::chrono::steady_clock::time_point> acceptedAt_;
  std::size_t made_ = 0;          // pairs made so far, numbered from 0
  std::size_t silencedBelow_ = 0;  // pairs numbered below are silent
  std::size_t resetBelow_ = 0;     // pairs numbered below are reset when their client sends
  std::size_t slowBelow_ = 0;      // pairs numbered below have their answers held...
  std::chrono::milliseconds slowBy_{0};  // ... this long
  std::size_t toEnd_ = 0;          // new connections still to be closed when taken
  std::string replaced_, replacement_;  // ReplaceInReplies'
  std::list<Pair> pairs_;
  std::vector<std::thread> pumps_;
  std::thread accepting_;
};

}  // namespace lumora::test
