/* opusfile's conversion of decoded floats to 16-bit PCM (soft clip, downmix,
   noise-shaped dither), reachable from a test.

   The filters are static functions of opusfile.c, so this file includes
   opusfile.c itself: the build compiles it twice, once with the include path
   of Debian's untouched source tree and once with that of the tree our
   patches made, each into a library of its own, and test_conversion.cpp
   feeds the same floats to both and compares what they write. */
#include "opusfile.c"

#include "conversion_state.h"

#include <stdlib.h>
#include <string.h>

_Static_assert(KMP_CONVERSION_CHANNELS == OP_NCHANNELS_MAX, "the state's channels are opusfile's");

/* Only the state the filters read is set; the rest of the file stays zero,
   as op_open1() leaves it before anything is opened. */
KMP_SHIM_EXPORT void *kmp_conversion_new(unsigned seed, int dither) {
    OggOpusFile *of = (OggOpusFile *)calloc(1, sizeof(*of));
    if (of == NULL) return NULL;
    of->dither_seed = seed;
    op_set_dither_enabled(of, dither);
    return of;
}

KMP_SHIM_EXPORT void kmp_conversion_free(void *of) { free(of); }

/* What op_read_stereo() applies to each decoded run: downmix or copy to two
   channels, then soft clip and dither. src is modified, as in opusfile. */
KMP_SHIM_EXPORT int kmp_conversion_stereo(void *of, opus_int16 *dst, int dst_size, float *src, int samples,
                                          int channels) {
    return op_float2short_stereo_filter((OggOpusFile *)of, dst, dst_size, src, samples, channels);
}

/* What op_read() applies: every channel kept. */
KMP_SHIM_EXPORT int kmp_conversion_native(void *of, opus_int16 *dst, int dst_size, float *src, int samples,
                                          int channels) {
    return op_float2short_filter((OggOpusFile *)of, dst, dst_size, src, samples, channels);
}

KMP_SHIM_EXPORT void kmp_conversion_state(const void *handle, KmpConversionState *state) {
    const OggOpusFile *of = (const OggOpusFile *)handle;
    memcpy(state->clip, of->clip_state, sizeof(state->clip));
    memcpy(state->a, of->dither_a, sizeof(state->a));
    memcpy(state->b, of->dither_b, sizeof(state->b));
    state->seed = of->dither_seed;
    state->mute = of->dither_mute;
    state->channels = of->state_channel_count;
}

/* Sets that state, as a file's earlier samples could have left it. */
KMP_SHIM_EXPORT void kmp_conversion_set_state(void *handle, const KmpConversionState *state) {
    OggOpusFile *of = (OggOpusFile *)handle;
    memcpy(of->clip_state, state->clip, sizeof(state->clip));
    memcpy(of->dither_a, state->a, sizeof(state->a));
    memcpy(of->dither_b, state->b, sizeof(state->b));
    of->dither_seed = state->seed;
    of->dither_mute = state->mute;
    of->state_channel_count = state->channels;
}

/* Whether this build converts through the SSE2 loop of our patch. */
KMP_SHIM_EXPORT int kmp_conversion_vectorized(void) {
#if defined(OP_DITHER_SSE2)
    return 1;
#else
    return 0;
#endif
}
