// Counts the heap by replacing glibc's allocation functions in the executable.
// The dynamic linker binds every library's malloc and free to the
// executable's definitions first, so the dlopen'ed plug-in, opusfile and the
// C++ run-time's operator new all come through here; each call is counted
// and handed on to glibc's own allocator under its internal names.

#include "AllocCount.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);
}

namespace {

// Constant-initialised, so they work before any constructor has run: the
// loader allocates before main.
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_releases{0};
std::atomic<int64_t> g_live_blocks{0};
std::atomic<int64_t> g_live_bytes{0};

// Allocations still granted before the heap refuses; negative: no limit.
std::atomic<int64_t> g_granted{-1};

int64_t UsableSize(void *block) { return static_cast<int64_t>(malloc_usable_size(block)); }

bool Refused() {
    int64_t left = g_granted.load(std::memory_order_relaxed);
    while (left > 0 && !g_granted.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    if (left != 0) return false;
    errno = ENOMEM;
    return true;
}

void *Obtained(void *block) {
    if (block != nullptr) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        g_live_blocks.fetch_add(1, std::memory_order_relaxed);
        g_live_bytes.fetch_add(UsableSize(block), std::memory_order_relaxed);
    }
    return block;
}

void Releasing(void *block) {
    g_releases.fetch_add(1, std::memory_order_relaxed);
    g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
    g_live_bytes.fetch_sub(UsableSize(block), std::memory_order_relaxed);
}

}  // namespace

bool HeapCountingAvailable() { return true; }

void RefuseAllocationsAfter(uint64_t granted) { g_granted.store(static_cast<int64_t>(granted), std::memory_order_relaxed); }

void AllowAllocations() { g_granted.store(-1, std::memory_order_relaxed); }

HeapCounts CurrentHeapCounts() {
    HeapCounts c;
    c.allocations = g_allocations.load(std::memory_order_relaxed);
    c.releases = g_releases.load(std::memory_order_relaxed);
    c.live_blocks = g_live_blocks.load(std::memory_order_relaxed);
    c.live_bytes = g_live_bytes.load(std::memory_order_relaxed);
    return c;
}

// The set glibc documents for replacing its allocator: the four core
// functions and the aligned ones, whose blocks are also released by free.
extern "C" {

void *malloc(size_t size) noexcept { return Refused() ? nullptr : Obtained(__libc_malloc(size)); }

void *calloc(size_t count, size_t size) noexcept { return Refused() ? nullptr : Obtained(__libc_calloc(count, size)); }

void free(void *block) noexcept {
    if (block == nullptr) return;
    Releasing(block);
    __libc_free(block);
}

void *realloc(void *block, size_t size) noexcept {
    if (block == nullptr) return malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    if (Refused()) return nullptr;
    const int64_t old_size = UsableSize(block);
    void *moved = __libc_realloc(block, size);
    // On failure the old block stays as it was.
    if (moved != nullptr) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
        g_live_bytes.fetch_add(UsableSize(moved) - old_size, std::memory_order_relaxed);
    }
    return moved;
}

void *reallocarray(void *block, size_t count, size_t size) noexcept {
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, bytes);
}

void *memalign(size_t alignment, size_t size) noexcept {
    return Refused() ? nullptr : Obtained(__libc_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size) noexcept { return memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) noexcept {
    if (alignment == 0 || alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *block = memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}

void *valloc(size_t size) noexcept { return Refused() ? nullptr : Obtained(__libc_valloc(size)); }

void *pvalloc(size_t size) noexcept { return Refused() ? nullptr : Obtained(__libc_pvalloc(size)); }

}  // extern "C"
