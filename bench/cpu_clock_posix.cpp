/*
 * Joins the POSIX thread clock's whole seconds and nanoseconds into one double.
 */
#include "CpuClock.h"

#include <ctime>

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
