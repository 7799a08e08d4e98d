#ifndef KMP_STACK_GUARD_H
#define KMP_STACK_GUARD_H

// The plug-in's code and its libraries are compiled with the stack
// protector: a function with an array on its stack keeps a guard value
// beside its return address and checks it before it returns. Where the
// platform's C library does not provide the guard (the DLLs: mingw-w64 would
// take it from libssp), the plug-in holds its own, and makes it a value of
// this process's before the first protected function runs. The exports call
// this first, after the processor check: nothing of the plug-in runs before
// an export, and the entries are reached only through the record that one of
// them returns. Safe to call from several threads at once, and again.
void SeedStackGuard() noexcept;

// The functions that run before the guard is seeded keep no guard of their
// own: a guard changed under a frame that holds the old value would end the
// process when that frame returns.
#define KMP_BEFORE_STACK_GUARD __attribute__((no_stack_protector))

#endif
