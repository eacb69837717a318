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

// Returns free memory to the system when more than `keep` bytes of it are
// held (0: whatever is held); what an arena keeps free at its top for the
// next answers stays. The listener calls it while answers come and go (busy
// requests reuse what is below the floor) and once they have stopped for a
// while.
void GiveBackFreeMemory(std::size_t keep = 0);

// Returns what the calling thread's arena keeps free at its top as well;
// called by a thread that has had no work for a while.
void GiveBackThreadMemory();

}  // namespace lumora
