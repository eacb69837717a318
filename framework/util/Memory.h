#pragma once
// How the process takes memory from the system and gives it back: one policy
// for the whole program, set at its start.
//
// Answers of thousands of rows are built in 64 KiB pieces by the threads of
// concurrent requests and freed once written. The allocator must serve many
// threads at once without queueing them (small answers are mostly many small
// allocations), and must not keep for good what a spike of large answers, or
// clients that ask for them and never read, once took.

namespace lumora {

// Sets the allocator up; called once at the program's start, before any
// other thread runs.
void TuneAllocator();

// Returns what the allocator holds free to the system. The listener calls it
// once a spike of answers is over.
void GiveBackFreeMemory();

}  // namespace lumora
