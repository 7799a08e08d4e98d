/* math_check: every float result that libopus's float build takes from
   exp() and cos(), as this program's C library (or the archive linked ahead
   of it) computes them, reduced to one 64-bit hash per block of arguments.
   ci/math-check.sh builds it against glibc on Linux and against the
   DLLs' lib/libkmp_musl_math.a for both Windows architectures, and compares
   the lists; where a block differs, "dump" writes that block's results so
   the script can name the first argument that differs.

     math_check exp|cos [THREADS]          one line per block: index, hashes
     math_check exp|cos dump BLOCK FILE    the block's float results, raw

   The expressions are libopus 1.3.1's own (celt/mathops.h, FLOAT_APPROX
   off, which is how Debian and deps/build.sh configure it):
     celt_exp2(x)     = (float)exp(0.6931471805599453094*(x)), x a float,
                        the product in double: every one of the 2^32 floats
     celt_cos_norm(x) = (float)cos((.5f*PI)*(x)), PI = 3.141592653f, so the
                        argument is itself a float: every float y with
                        |y| <= 4 (libopus's lies in [0, pi/2])
   Besides the float results, which are what libopus keeps, the double
   results are hashed too: the report says whether they agree as well. */
#include <inttypes.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BLOCK_BITS 22
#define BLOCK ((uint64_t)1 << BLOCK_BITS)

static float float_of(uint32_t u)
{
    float f;
    memcpy(&f, &u, sizeof f);
    return f;
}
static uint32_t bits_of_float(float f)
{
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u;
}
static uint64_t bits_of_double(double d)
{
    uint64_t u;
    memcpy(&u, &d, sizeof u);
    return u;
}

/* The argument as libopus forms it, and the double result before libopus
   rounds it to float. Kept out of line so that nothing folds or reorders
   the call differently from libopus. */
static __attribute__((noinline)) double exp2_as_libopus(float x) { return exp(0.6931471805599453094 * (x)); }
static __attribute__((noinline)) double cos_of(float y) { return cos(y); }

/* Index spaces: exp takes every bit pattern; cos takes the non-negative
   floats up to 4 (0 .. 0x40800000), then their negatives. */
#define COS_HALF ((uint64_t)0x40800000 + 1)
static uint64_t space(int is_cos) { return is_cos ? 2 * COS_HALF : (uint64_t)1 << 32; }
static uint32_t argument_bits(int is_cos, uint64_t i)
{
    if (!is_cos) return (uint32_t)i;
    return i < COS_HALF ? (uint32_t)i : 0x80000000u + (uint32_t)(i - COS_HALF);
}
static double compute(int is_cos, uint64_t i)
{
    float x = float_of(argument_bits(is_cos, i));
    return is_cos ? cos_of(x) : exp2_as_libopus(x);
}

struct job {
    int is_cos;
    uint64_t blocks;
    uint64_t next;            /* the next block to take */
    pthread_mutex_t lock;
    uint64_t (*hash)[2];      /* per block: float results, double results */
};

/* A thread's first function, called by the threads library: the 32-bit
   DLL's maths are compiled for a 16-byte aligned stack, which a thread on
   32-bit Windows does not start with, so it aligns the stack for them as
   the DLL's entries do. */
__attribute__((force_align_arg_pointer)) static void *worker(void *arg)
{
    struct job *j = arg;
    for (;;) {
        pthread_mutex_lock(&j->lock);
        uint64_t b = j->next++;
        pthread_mutex_unlock(&j->lock);
        if (b >= j->blocks) return NULL;
        uint64_t end = (b + 1) * BLOCK, limit = space(j->is_cos);
        if (end > limit) end = limit;
        /* FNV-1a over the 32- and 64-bit results: order-sensitive, so a
           swap of two results shows as well as a changed one. */
        uint64_t hf = 0xcbf29ce484222325u, hd = hf;
        for (uint64_t i = b * BLOCK; i < end; ++i) {
            double d = compute(j->is_cos, i);
            hf = (hf ^ bits_of_float((float)d)) * 0x100000001b3u;
            hd = (hd ^ bits_of_double(d)) * 0x100000001b3u;
        }
        j->hash[b][0] = hf;
        j->hash[b][1] = hd;
    }
}

int main(int argc, char **argv)
{
    if (argc < 2 || (strcmp(argv[1], "exp") != 0 && strcmp(argv[1], "cos") != 0)) {
        fprintf(stderr, "usage: math_check exp|cos [THREADS] | math_check exp|cos dump BLOCK FILE\n");
        return 2;
    }
    int is_cos = strcmp(argv[1], "cos") == 0;
    uint64_t blocks = (space(is_cos) + BLOCK - 1) / BLOCK;

    if (argc == 5 && strcmp(argv[2], "dump") == 0) {
        uint64_t b = strtoull(argv[3], NULL, 10);
        if (b >= blocks) { fprintf(stderr, "math_check: no block %" PRIu64 "\n", b); return 2; }
        FILE *out = fopen(argv[4], "wb");
        if (!out) { perror(argv[4]); return 1; }
        uint64_t end = (b + 1) * BLOCK;
        if (end > space(is_cos)) end = space(is_cos);
        for (uint64_t i = b * BLOCK; i < end; ++i) {
            uint32_t r[2] = { argument_bits(is_cos, i), bits_of_float((float)compute(is_cos, i)) };
            if (fwrite(r, sizeof r, 1, out) != 1) { perror(argv[4]); return 1; }
        }
        return fclose(out) == 0 ? 0 : 1;
    }

    int threads = argc > 2 ? atoi(argv[2]) : 4;
    if (threads < 1 || threads > 64) threads = 4;
    struct job j = { is_cos, blocks, 0, PTHREAD_MUTEX_INITIALIZER, calloc(blocks, sizeof *j.hash) };
    if (!j.hash) return 1;
    pthread_t t[64];
    for (int k = 0; k < threads; ++k)
        if (pthread_create(&t[k], NULL, worker, &j) != 0) { fprintf(stderr, "math_check: no thread\n"); return 1; }
    for (int k = 0; k < threads; ++k) pthread_join(t[k], NULL);
    for (uint64_t b = 0; b < blocks; ++b)
        printf("%" PRIu64 " %016" PRIx64 " %016" PRIx64 "\n", b, j.hash[b][0], j.hash[b][1]);
    return fflush(stdout) == 0 ? 0 : 1;
}
