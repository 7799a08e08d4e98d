#ifndef KMP_HOST_HOST_PLATFORM_H
#define KMP_HOST_HOST_PLATFORM_H

#include <cstdio>
#include <string>

// What the host needs of the operating system, one file per platform.

// Loads a shared library by path; null with a reason in *error on failure.
void *OpenNativeLibrary(const std::string &path, std::string *error);
// Null if the library has no export of that name.
void *FindNativeSymbol(void *native, const char *name);
void CloseNativeLibrary(void *native);

// Whether progress lines (which redraw with a carriage return) make sense.
bool IsTerminal(std::FILE *stream);

// CPU time the calling thread has used, in seconds: what decoding costs
// without the time a busy machine gave to other programs.
double ThreadCpuSeconds();

#endif
