#ifndef KMP_PROCESSOR_H
#define KMP_PROCESSOR_H

// Whether this processor has the instructions the plug-in's code and its
// libraries were compiled for. The exports ask it first, before anything
// else of the plug-in runs: on a processor without them the first decoding
// would fault and take the host with it, where a refused export only makes
// the host pass the plug-in by. The answer is found once and kept.
bool ProcessorIsSupported() noexcept;

#endif
