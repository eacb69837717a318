#include "framework/util/Memory.h"

#include <cstddef>

#if defined(LUMORA_WITH_JEMALLOC)

// jemalloc gives each thread a cache and spreads the threads over arenas of
// their own (four a core), so the threads of concurrent requests never queue
// for one; what is freed is given back to the system by itself some seconds
// later, and at once when asked.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp, std::size_t newlen);

namespace lumora {

void TuneAllocator() {}

void GiveBackFreeMemory() {
  // 4096 stands for every arena.
  mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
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

void GiveBackFreeMemory() { ::malloc_trim(0); }

}  // namespace lumora

#endif
