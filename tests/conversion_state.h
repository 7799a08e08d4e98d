/* The state opusfile's conversion to 16 bits carries from one call to the
   next (soft-clip memory, filter history, seed, mute count), in the one
   layout that conversion_shim.c writes it in and test_conversion.cpp reads
   it in. C, for the shim, and C++. */
#ifndef KMP_TESTS_CONVERSION_STATE_H
#define KMP_TESTS_CONVERSION_STATE_H

#include <stdint.h>

/* The channels the conversion keeps a state for: opusfile's
   OP_NCHANNELS_MAX, which the shim holds this to. */
#define KMP_CONVERSION_CHANNELS 8

typedef struct KmpConversionState {
    float clip[KMP_CONVERSION_CHANNELS];
    float a[KMP_CONVERSION_CHANNELS * 4];
    float b[KMP_CONVERSION_CHANNELS * 4];
    uint32_t seed;
    int mute;
    int channels;
} KmpConversionState;

#endif
