#include "framework/util/Memory.h"

#include <malloc.h>

#include <mutex>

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

void GiveBackFreeMemory(std::size_t keep) {
  if (keep == 0 || ::mallinfo2().fordblks > keep) ::malloc_trim(0);
}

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

}  // namespace lumora
