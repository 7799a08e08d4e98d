/* libopus's inverse MDCT and the FFT under it, its soft clipper, the
   multistream decoder's copy into the interleaved output and the multistream
   decoder itself, reachable from a test.

   This file includes the sources themselves: the build compiles it twice,
   once with the include path of Debian's untouched libopus tree and once with
   that of the tree our patches made, each into a library of its own, and
   test_opus_kernels.cpp feeds the same values to both and compares what they
   write. The defines are the ones libopus's configure chooses for the float
   build that matter to these files. The streams' CELT decoders are these
   files' (celt_decoder.c and the inverse MDCT under it);
   what else the multistream decoder calls (the Opus and SILK layers, the band
   decoding) comes from the recipe's libopus, linked in. */
#define OPUS_BUILD
#define VAR_ARRAYS 1
#define HAVE_LRINTF 1

/* First: it declares the custom decoder's functions that it defines only
   where opus_custom.h is first read after its own CELT_DECODER_C. */
#include "celt/celt_decoder.c"
#include "celt/modes.c"
#include "celt/kiss_fft.c"
#include "celt/mdct.c"
#include "src/opus.c"
#include "src/opus_multistream_decoder.c"

/* clt_mdct_backward_c() as celt_synthesis() calls it on the 48 kHz mode:
   shift 0 to 3 with stride 1 for long blocks, shift 3 with stride 2, 4 or 8
   for short ones. out holds the previous frame's overlap on entry, as in the
   decoder. Returns the overlap, or -1 if the mode is missing. */
KMP_SHIM_EXPORT int kmp_kernels_imdct(int shift, int stride, float *in, float *out) {
    const CELTMode *mode = opus_custom_mode_create(48000, 960, NULL);
    if (mode == NULL) return -1;
    clt_mdct_backward_c(&mode->mdct, in, out, mode->window, mode->overlap, shift, stride, 0);
    return mode->overlap;
}

/* opus_fft_impl() with the mode's FFT for shift 0 to 3 (480, 240, 120 and 60
   points, the sizes the inverse MDCT takes), in place on data, whose complex
   values stand in the bit-reversed order the pre-rotation leaves; a null data
   computes nothing. Returns the FFT's points, or -1 if the mode is missing. */
KMP_SHIM_EXPORT int kmp_kernels_fft(int shift, float *data) {
    const CELTMode *mode = opus_custom_mode_create(48000, 960, NULL);
    if (mode == NULL) return -1;
    if (data != NULL) opus_fft_impl(mode->mdct.kfft[shift], (kiss_fft_cpx *)data);
    return mode->mdct.kfft[shift]->nfft;
}

/* The largest frame of the mode, in samples: N of clt_mdct_backward_c() at
   shift 0. */
KMP_SHIM_EXPORT int kmp_kernels_imdct_size(void) {
    const CELTMode *mode = opus_custom_mode_create(48000, 960, NULL);
    return mode == NULL ? -1 : mode->mdct.n;
}

/* The overlap of the mode's windows, which sizes the output. */
KMP_SHIM_EXPORT int kmp_kernels_imdct_overlap(void) {
    const CELTMode *mode = opus_custom_mode_create(48000, 960, NULL);
    return mode == NULL ? -1 : mode->overlap;
}

KMP_SHIM_EXPORT void kmp_kernels_soft_clip(float *x, int samples, int channels, float *memory) {
    opus_pcm_soft_clip(x, samples, channels, memory);
}

/* One decoded channel into channel dst_channel of the interleaved output, as
   opus_multistream_decode_float() writes each stream's: src has src_stride
   channels (2 for a coupled stream), dst has dst_stride; a null src writes
   silence. */
KMP_SHIM_EXPORT void kmp_kernels_copy_channel_out(float *dst, int dst_stride, int dst_channel, const float *src,
                                                int src_stride, int frame_size) {
    opus_copy_channel_out_float(dst, dst_stride, dst_channel, src, src_stride, frame_size, NULL);
}

/* A multistream decoder of this tree (the streams' own decoders are the
   recipe's libopus), decoding to float as opusfile has it do, or to 16 bits:
   what our patches change in it is how a decoded stream reaches the output. */
KMP_SHIM_EXPORT void *kmp_kernels_ms_create(int channels, int streams, int coupled, const unsigned char *mapping) {
    int error;
    return opus_multistream_decoder_create(48000, channels, streams, coupled, mapping, &error);
}

KMP_SHIM_EXPORT int kmp_kernels_ms_decode(void *decoder, const unsigned char *data, int len, float *pcm,
                                        int frame_size) {
    return opus_multistream_decode_float((OpusMSDecoder *)decoder, data, len, pcm, frame_size, 0);
}

KMP_SHIM_EXPORT int kmp_kernels_ms_decode_short(void *decoder, const unsigned char *data, int len,
                                              opus_int16 *pcm, int frame_size) {
    return opus_multistream_decode((OpusMSDecoder *)decoder, data, len, pcm, frame_size, 0);
}

KMP_SHIM_EXPORT void kmp_kernels_ms_destroy(void *decoder) {
    opus_multistream_decoder_destroy((OpusMSDecoder *)decoder);
}

/* The path the FFT and the inverse MDCT take from now on: 1 the SSE2
   kernels, 2 the AVX2 ones, as the library's own first-use check would
   choose them. Returns 1 if this build has that path here, 0 if not (then
   nothing changes): a tree or a 32-bit build without AVX2 kernels has
   only the first, and the second needs a processor with AVX2 and no
   KMP_OPUS_SSE2_ONLY. */
KMP_SHIM_EXPORT int kmp_kernels_take_path(int path) {
#if defined(KMP_AVX2)
    if ((path != 1 && path != 2) || (path == 2 && kmp_avx2_decide() != 2)) return 0;
    __atomic_store_n(&kmp_avx2_choice, path, __ATOMIC_RELAXED);
    return 1;
#else
    return path == 1;
#endif
}

/* Which of these kernels this build takes the code of our patches for, one
   bit each: the FFT, the inverse MDCT's rotations, the soft clipper's scan,
   the stereo copy (all SSE2), the soft clipper in one pass, the stereo
   stream decoded straight into the output, the FFT and the inverse MDCT's
   rotations with AVX2 where the processor has it. */
KMP_SHIM_EXPORT int kmp_kernels_vectorized(void) {
    int kernels = 0;
#if defined(KF_SSE2)
    kernels |= 1;
#endif
#if defined(MDCT_SSE2)
    kernels |= 2;
#endif
#if defined(SOFT_CLIP_SSE2)
    kernels |= 4;
#endif
#if defined(COPY_OUT_SSE2)
    kernels |= 8;
#endif
#if defined(SOFT_CLIP_ONE_PASS)
    kernels |= 16;
#endif
#if defined(MULTISTREAM_DIRECT)
    kernels |= 32;
#endif
#if defined(KF_AVX2)
    kernels |= 64;
#endif
#if defined(MDCT_AVX2)
    kernels |= 128;
#endif
    return kernels;
}
