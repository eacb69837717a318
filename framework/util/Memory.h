#pragma once
// How the process takes memory from the system and gives it back: one policy
// for the whole program, in one place.
//
// Answers of thousands of rows are built in 64 KiB pieces by the threads of
// concurrent requests and freed once written. The allocator must serve many
// threads at once without queueing them (small answers are mostly many small
// allocations), keep what busy requests free for the next ones (memory given
// back to the system costs a page fault a page when it is taken again), and
// still not keep for good what a spike of large answers, clients that ask
// for them and never read, or connections holding request heads once took.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace lumora {

// Sets the allocator up; called once at the program's start, before any
// other thread runs.
void TuneAllocator();

// Returns what the allocator holds free to the system, now.
void GiveBackFreeMemory();

// Returns what the calling thread's arena keeps free at its top as well
// (which GiveBackFreeMemory leaves); called by a thread that has had no work
// for a while.
void GiveBackThreadMemory();

// Bytes of the process in memory, and of them the allocator's pieces in use.
std::size_t ResidentBytes();
std::size_t BytesInUse();

// Gives memory back to the system on a timer of its own while it lives (the
// listener keeps one while it listens). Once a second it looks at how much
// of the process in memory the allocator does not use, and gives that back
// when it has grown since the last time it did: by more than a floor while
// answers are written (busy requests reuse what is below it, and memory given
// back would be faulted in again), by a few MiB once none has been for a
// while. So a spike, or heads held by clients that never send the rest,
// leaves the process no larger for good, while busy periods are not slowed
// by giving back what the next requests take again.
class MemoryKeeper {
 public:
  // `alsoAsk` is called with each giving back: the threads that live long
  // and allocate (the connection loops) are asked to give back their own
  // arena's top, which only they can.
  explicit MemoryKeeper(std::function<void()> alsoAsk = {});
  ~MemoryKeeper();
  // Stops looking (its thread ends, `alsoAsk` is never called again);
  // NoteAnswer may still be called until it goes.
  void Stop();
  MemoryKeeper(const MemoryKeeper&) = delete;
  MemoryKeeper& operator=(const MemoryKeeper&) = delete;

  // An answer was written (or its client went away): answers are flowing.
  void NoteAnswer() { lastAnswer_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

  static constexpr std::chrono::seconds kLookEvery{1};
  // Free memory in the process may grow this much since the last giving
  // back while answers flow, or this much once they have stopped for kQuietAfter.
  static constexpr std::size_t kGrowthWhileBusy = std::size_t(256) << 20;
  static constexpr std::size_t kGrowthWhenQuiet = std::size_t(16) << 20;
  static constexpr std::chrono::seconds kQuietAfter{15};

  // Whether free memory of `idleNow` bytes, `idleAfter` after the last
  // giving back, is to be given back now.
  static bool ShouldGiveBack(std::size_t idleNow, std::size_t idleAfter, bool busy);

 private:
  using Clock = std::chrono::steady_clock;
  void Run();
  // Calls alsoAsk; what it throws is logged (the first time) and goes no further.
  void AskTheOthers();

  std::function<void()> alsoAsk_;
  bool askFailed_ = false;  // its thread's: a failure of alsoAsk was logged
  std::atomic<Clock::rep> lastAnswer_;
  std::size_t idleAfter_;  // free in memory after the last giving back (or at the start)
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace lumora
