#include "HostPlatform.h"

#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

void *OpenNativeLibrary(const std::string &path, std::string *error) {
    // dlopen searches the library path for a bare name; the player loads by
    // path, so a name without a slash means a file in this folder.
    const std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void *native = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (native == nullptr) {
        const char *why = dlerror();
        *error = why != nullptr ? why : "unknown error";
    }
    return native;
}

void *FindNativeSymbol(void *native, const char *name) { return dlsym(native, name); }

void CloseNativeLibrary(void *native) { dlclose(native); }

bool IsTerminal(std::FILE *stream) { return isatty(fileno(stream)) != 0; }

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
