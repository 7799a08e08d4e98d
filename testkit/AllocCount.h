#ifndef KMP_TESTKIT_ALLOC_COUNT_H
#define KMP_TESTKIT_ALLOC_COUNT_H

#include <cstdint>

// Every heap call of the process, whoever makes it: the program itself, the
// plug-in it loaded, opusfile, libopus, libogg and the C++ run-time. One file
// per platform provides it; where it cannot be had (another C library, or a
// sanitizer that owns the heap) HeapCountingAvailable() is false and the
// counts stay 0.
struct HeapCounts {
    uint64_t allocations = 0;  // calls that obtained memory: malloc, calloc, realloc to a nonzero size, memalign...
    uint64_t releases = 0;     // free of a block, and realloc to size 0
    int64_t live_blocks = 0;   // blocks obtained and not yet released
    int64_t live_bytes = 0;    // their usable sizes
};

bool HeapCountingAvailable();
HeapCounts CurrentHeapCounts();

// Makes the heap run out: the next `granted` allocations succeed, and every
// one after them fails (returns null with ENOMEM) until AllowAllocations().
// For the paths that meet no memory. Does nothing where the heap is not
// watched.
void RefuseAllocationsAfter(uint64_t granted);
void AllowAllocations();

#endif
