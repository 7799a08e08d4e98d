// The DLL's own allocation functions, so that nothing of libstdc++'s
// exception machinery is linked in. Its operator new throws, and with the
// throw come the exception-object pool that libstdc++'s static initialiser
// allocates under the loader lock and nothing frees at FreeLibrary (a host
// that unloads idle plug-ins lost it on every cycle), the thread-local
// exception globals and the threads library beneath them. The plug-in throws
// nothing and is compiled without exceptions, so it needs only the
// non-throwing forms, over the C library's heap. Only the definitions the
// code calls are here: a plain new anywhere would pull libstdc++'s back in,
// which the build's link-map check reports.

#include <cstdlib>
#include <new>

void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size != 0 ? size : 1); }

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return std::malloc(size != 0 ? size : 1); }

void operator delete(void *block) noexcept { std::free(block); }

void operator delete[](void *block) noexcept { std::free(block); }

void operator delete(void *block, std::size_t) noexcept { std::free(block); }

void operator delete[](void *block, std::size_t) noexcept { std::free(block); }
