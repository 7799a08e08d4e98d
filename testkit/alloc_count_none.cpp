// Where the heap cannot be watched: nothing is counted.

#include "AllocCount.h"

bool HeapCountingAvailable() { return false; }
HeapCounts CurrentHeapCounts() { return {}; }
void RefuseAllocationsAfter(uint64_t) {}
void AllowAllocations() {}
