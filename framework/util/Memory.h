#pragma once
// How the process takes memory from the system and gives it back: one policy
// for the whole program, set at its start.
//
// Answers of thousands of rows are built in 64 KiB pieces by the threads of
// concurrent requests and freed once written. The allocator must serve many
// threads at once without queueing them (small answers are mostly many small
// allocations), keep what busy requests free for the next ones (memory given
// back to the system costs a page fault a page when it is taken again), and
// still not keep for good what a spike of large answers, or clients that ask
// for them and never read, once took.
#include <cstddef>

namespace lumora {

// Sets the allocator up; called once at the program's start, before any
// other thread runs.
void TuneAllocator();

// Returns free memory to the system, keeping at most about `keep` bytes of
// it for the allocations to come; 0 gives back all there is. The listener
// calls it while answers come and go (a floor that busy requests reuse) and
// once they have stopped for a while (everything).
void GiveBackFreeMemory(std::size_t keep = 0);

// Hands what the calling thread keeps for itself (its cache of small and
// middling pieces) back to the shared pool, from where GiveBackFreeMemory can
// return it; called by a thread that is about to wait a while for work.
void ReleaseThreadCache();

}  // namespace lumora
