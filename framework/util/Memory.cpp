#include "framework/util/Memory.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#if defined(LUMORA_WITH_JEMALLOC)

// jemalloc gives each thread a cache and spreads the threads over arenas of
// their own (four a core), so the threads of concurrent requests never queue
// for one. What is freed stays with its arena for the next allocations: its
// own timed return is set to five minutes, as one of a few seconds gives back,
// and faults in again, part of what steady requests reuse every second (never
// returning at all makes it take fresh pages rather than reuse freed ones).
// The listener gives back what is beyond a floor while answers come and go,
// and all of it once they stop. The thread caches also take the pieces of
// 64 KiB that answers are built in.
extern "C" {
const char* malloc_conf = "dirty_decay_ms:300000,tcache_max:131072";
int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen);
}

namespace lumora {

namespace {

template <class T>
bool Read(const std::string& name, T& value) {
  std::size_t length = sizeof value;
  return mallctl(name.c_str(), &value, &length, nullptr, 0) == 0;
}

void Purge(const std::string& arena) { mallctl(("arena." + arena + ".purge").c_str(), nullptr, nullptr, nullptr, 0); }

}  // namespace

void TuneAllocator() {}

void ReleaseThreadCache() { mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0); }

void GiveBackFreeMemory(std::size_t keep) {
  if (keep == 0) {
    Purge("4096");  // every arena
    return;
  }
  // The arenas holding the most free pages give them back first, until at
  // most `keep` bytes are left.
  std::uint64_t epoch = 1;
  std::size_t length = sizeof epoch;
  mallctl("epoch", &epoch, &length, &epoch, length);  // the statistics as they are now
  unsigned arenas = 0;
  std::size_t page = 4096;
  if (!Read("arenas.narenas", arenas) || !Read("arenas.page", page)) return;
  std::vector<std::pair<std::size_t, unsigned>> held;  // free bytes, arena
  std::size_t total = 0;
  for (unsigned i = 0; i < arenas; ++i) {
    std::size_t pages = 0;
    if (!Read("stats.arenas." + std::to_string(i) + ".pdirty", pages) || pages == 0) continue;
    held.emplace_back(pages * page, i);
    total += pages * page;
  }
  std::sort(held.rbegin(), held.rend());
  for (const auto& [bytes, arena] : held) {
    if (total <= keep) break;
    Purge(std::to_string(arena));
    total -= bytes;
  }
}

}  // namespace lumora

#else

// The C library's allocator (the sanitizer build has its own in its place).
#include <malloc.h>

namespace lumora {

// Each arena keeps up to 32 MiB of what is freed for the next answers,
// rather than fault it in from the system again, and gives back the rest as
// it is freed; pieces of 1 MiB or more are mapped on their own. The threads
// share four arenas: the allocator gives back the free top of an arena other
// than the first only as memory is freed there, never when asked, so with its
// own limit (eight a core) tens of arenas could keep their 32 MiB each.
void TuneAllocator() {
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
  ::mallopt(M_ARENA_MAX, 4);
}

// Its arenas keep their 32 MiB whatever is asked; only all is given back.
void GiveBackFreeMemory(std::size_t keep) {
  if (keep == 0) ::malloc_trim(0);
}

void ReleaseThreadCache() {}

}  // namespace lumora

#endif
