#include "framework/util/Memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "framework/util/Failure.h"
#include "framework/util/Log.h"

// The C library's allocator (the sanitizer build has its own in its place,
// and these calls do nothing there).
//
// Each thread that allocates while another holds its arena gets an arena of
// its own (up to eight a core), so the threads of concurrent requests never
// queue for one. What a thread frees stays in its arena for its next
// allocations: memory given back to the system costs a page fault a page when
// it is taken again. Pieces of 1 MiB or more are mapped on their own and
// unmapped when freed.
//
// An arena gives back the free memory at its top only while something is
// freed there, and keeps up to kKeepOnTop of it, which the next answers reuse
// (an answer of a thousand rows is a few MiB). The rest of what an arena holds
// free lies between pieces in use; malloc_trim returns the pages of that, in
// every arena, and the first arena's top as well, but never another arena's
// top. So a thread that goes idle frees one middling piece with the limit set
// to nothing for the moment, and its arena gives back its top too.
namespace lumora {

namespace {

constexpr int kKeepOnTop = 8 << 20;
// Freed, it is large enough for the arena to look at its top.
constexpr std::size_t kTopProbe = std::size_t(128) << 10;

std::mutex settingKeep;

}  // namespace

void TuneAllocator() {
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, kKeepOnTop);
}

void GiveBackFreeMemory() { ::malloc_trim(0); }

void GiveBackThreadMemory() {
  // The limit is the whole process's: while it is lowered, other threads
  // freeing large pieces give back their tops too, which costs them nothing
  // but a few page faults later.
  std::lock_guard lock(settingKeep);
  ::mallopt(M_TRIM_THRESHOLD, 0);
  void* volatile probe = ::malloc(kTopProbe);
  ::free(probe);
  ::mallopt(M_TRIM_THRESHOLD, kKeepOnTop);
}

std::size_t ResidentBytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  unsigned long pages = 0, resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &pages, &resident);
  std::fclose(statm);
  return read == 2 ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

std::size_t BytesInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

namespace {

// What the allocator holds free counts only while it is in memory: the
// resident size less the pieces in use. (The allocator's own total of free
// bytes goes on counting pieces whose pages were given back already, and so
// would call for giving back again and again.)
std::size_t IdleBytes() {
  const std::size_t resident = ResidentBytes(), inUse = BytesInUse();
  return resident > inUse ? resident - inUse : 0;
}

}  // namespace

MemoryKeeper::MemoryKeeper(std::function<void()> alsoAsk)
    : alsoAsk_(std::move(alsoAsk)),
      lastAnswer_((Clock::now() - kQuietAfter).time_since_epoch().count()),
      idleAfter_(IdleBytes()),
      thread_([this] { Run(); }) {}

MemoryKeeper::~MemoryKeeper() { Stop(); }

void MemoryKeeper::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool MemoryKeeper::ShouldGiveBack(std::size_t idleNow, std::size_t idleAfter, bool busy) {
  return idleNow > idleAfter && idleNow - idleAfter > (busy ? kGrowthWhileBusy : kGrowthWhenQuiet);
}

void MemoryKeeper::AskTheOthers() {
  if (!alsoAsk_) return;
  // A throw here (no memory for a message to a loop, say) would end the
  // process from this thread: it costs this giving back, one line in the
  // log the first time, and the keeper goes on.
  std::string failure;
  try {
    alsoAsk_();
    return;
  } catch (const std::exception& e) {
    failure = MessageOf(e);
  } catch (...) {
    failure = "unknown error";
  }
  if (askFailed_) return;
  askFailed_ = true;
  try {
    LogLine("error: giving memory back: " + failure);
  } catch (...) {
  }
}

void MemoryKeeper::Run() {
  std::unique_lock lock(mu_);
  while (!wake_.wait_for(lock, kLookEvery, [this] { return stop_; })) {
    const bool busy =
        Clock::now() - Clock::time_point(Clock::duration(lastAnswer_.load(std::memory_order_relaxed))) < kQuietAfter;
    if (!ShouldGiveBack(IdleBytes(), idleAfter_, busy)) continue;
    lock.unlock();
    GiveBackFreeMemory();
    AskTheOthers();
    lock.lock();
    idleAfter_ = IdleBytes();
  }
}

}  // namespace lumora
