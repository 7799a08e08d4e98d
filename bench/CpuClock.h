#ifndef KMP_BENCH_CPU_CLOCK_H
#define KMP_BENCH_CPU_CLOCK_H

// CPU time of the calling thread in seconds: what the work cost, without the
// time other programs on a busy machine took the processor away.
double ThreadCpuSeconds();

#endif
