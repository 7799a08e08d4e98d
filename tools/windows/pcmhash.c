/* Decodes an Ogg Opus file to 16-bit stereo with opusfile and prints a hash of
   the PCM, so builds for different targets and with different flags can be
   checked for bit-identical output. The time spent inside op_read_stereo goes
   to stderr: measured in-process, so neither Wine's start-up nor the hashing
   is counted.

     pcmhash FILE.opus [REPEAT]
   stdout: fnv1a64=<16 hex digits> samples=<per-channel samples> channels=2
   stderr: decode_seconds=<best of REPEAT runs> */
#ifndef _WIN32
/* clock_gettime, also under -std=c99 */
# define _POSIX_C_SOURCE 199309L
#endif
#include <opusfile.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
# include <windows.h>
static double now_seconds(void) {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return (double)c.QuadPart / (double)f.QuadPart;
}
#else
# include <time.h>
static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + ts.tv_nsec * 1e-9;
}
#endif

/* Read in 46080-byte blocks (23040 int16 values, 11520 stereo frames), the
   size the plug-in is expected to fill per call. */
#define BUF_VALUES 23040

static int decode(const char *path, unsigned long long *hash, long long *samples,
                  double *seconds) {
  static opus_int16 buf[BUF_VALUES];
  unsigned long long h = 0xcbf29ce484222325ULL;
  long long n = 0;
  double spent = 0;
  int err = 0;
  OggOpusFile *of = op_open_file(path, &err);
  if (!of) {
    fprintf(stderr, "pcmhash: cannot open %s (error %d)\n", path, err);
    return 0;
  }
  for (;;) {
    double t = now_seconds();
    int r = op_read_stereo(of, buf, BUF_VALUES);
    int i;
    spent += now_seconds() - t;
    if (r == OP_HOLE) continue; /* a gap in the stream is not the end of it */
    if (r < 0) {
      fprintf(stderr, "pcmhash: decode error %d in %s\n", r, path);
      op_free(of);
      return 0;
    }
    if (r == 0) break;
    /* Hash little-endian bytes whatever the host order, so hashes compare. */
    for (i = 0; i < r * 2; i++) {
      unsigned v = (unsigned)(unsigned short)buf[i];
      h = (h ^ (v & 0xFF)) * 0x100000001b3ULL;
      h = (h ^ (v >> 8)) * 0x100000001b3ULL;
    }
    n += r;
  }
  op_free(of);
  *hash = h;
  *samples = n;
  *seconds = spent;
  return 1;
}

int main(int argc, char **argv) {
  unsigned long long hash = 0, first_hash = 0;
  long long samples = 0, first_samples = 0;
  double best = 1e30;
  int repeat = 1, i;
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: pcmhash FILE.opus [REPEAT]\n");
    return 2;
  }
  if (argc == 3) repeat = atoi(argv[2]);
  if (repeat < 1) repeat = 1;
  for (i = 0; i < repeat; i++) {
    double dt;
    if (!decode(argv[1], &hash, &samples, &dt)) return 1;
    if (dt < best) best = dt;
    if (i == 0) {
      first_hash = hash;
      first_samples = samples;
    } else if (hash != first_hash || samples != first_samples) {
      fprintf(stderr, "pcmhash: run %d decoded differently from run 1\n", i + 1);
      return 1;
    }
  }
  /* Two 32-bit halves: msvcrt's printf has no portable 64-bit conversion. */
  printf("fnv1a64=%08lx%08lx samples=%lu channels=2\n",
         (unsigned long)(hash >> 32), (unsigned long)(hash & 0xFFFFFFFFUL),
         (unsigned long)samples);
  fprintf(stderr, "decode_seconds=%.4f\n", best);
  return 0;
}
