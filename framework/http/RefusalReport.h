#pragma once
// What the listener refuses, counted and logged as a line or two an
// interval instead of a line each: connections closed to make room for
// newcomers or refused for want of room, requests refused before their key
// was checked (their bytes are anyone's), and keyed requests refused for
// want of room (clients that retry at once would otherwise write a line per
// try). The first few refused requests of an interval are logged as sample
// lines, their text cut, so the operator sees what they looked like.
#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora {

class RefusalReport {
 public:
  // Requests refused before their key was checked.
  enum Unkeyed { kTooLarge, kCoding, kMalformed, kOverLimits, kHeadMemory, kUnkeyedKinds };
  // Requests refused for want of room (after their key was checked).
  enum Room { kSlots, kBodyMemory, kAnswerMemory, kNoThread, kRoomKinds };

  // A waiting connection closed to make room for a newcomer; a newcomer refused.
  void LetGo() { Count(letGo_); }
  void Refused() { Count(refused_); }
  // A request refused before its key was checked: its line, while the
  // interval has room for samples, else a count.
  void RefusedRequest(Unkeyed kind, std::string_view method, std::string_view path);
  // A request refused for want of room: the same, with samples of its own.
  void RefusedForRoom(Room kind, std::string_view method, std::string_view path);
  // A database failure the error page answered. The same one tends to come
  // again with every request while it lasts (a full database, a lost host):
  // the first line of each message in an interval is written whole, and its
  // repeats are counted, as one line when the interval ends.
  void Failed(std::string_view method, std::string_view route, std::string_view message);
  // Logs the counts once their interval is up, or at once when forced.
  void Flush(bool force);

  // The message a refusal for want of room is answered and logged with.
  static const char* Message(Room kind);

  static constexpr std::chrono::seconds kInterval{10};
  static constexpr std::size_t kSampleLines = 3;
  // Database failure messages told apart in one interval; others are counted together.
  static constexpr std::size_t kFailureKinds = 16;

 private:
  using Clock = std::chrono::steady_clock;
  template <class Counts>
  struct Kinds {
    Counts counts{};
    std::size_t samples = 0;
  };
  // Under mu_: the first event after a flush opens an interval.
  void Begin();
  void Count(std::size_t& counter);
  // Under mu_: whether the event is a sample line (else it is counted).
  template <class Counts>
  bool Sampled(Kinds<Counts>& kinds, std::size_t kind);

  std::mutex mu_;
  bool open_ = false;
  Clock::time_point since_;
  std::size_t letGo_ = 0;
  std::size_t refused_ = 0;
  Kinds<std::array<std::size_t, kUnkeyedKinds>> unkeyed_;
  Kinds<std::array<std::size_t, kRoomKinds>> room_;
  std::vector<std::pair<std::string, std::size_t>> failures_;  // message, repeats
  std::size_t otherFailures_ = 0;
};

}  // namespace lumora
