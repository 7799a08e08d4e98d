/* The fixed training run of the DLLs' profile-guided build (deps/build.sh):
   decodes, through opusfile as the plug-in does, Ogg Opus streams that it
   makes itself with the instrumented libopus and libogg, so the run needs no
   input and does the same work on every machine. Only the decoding is
   counted: the encoder shares code with the decoder (the band quantiser, the
   range coder), and its counts would mislead the optimiser, so they are
   thrown away before the decoding starts.

   The streams: stereo, a music-like signal (harmonics that change note,
   an envelope, a little noise) at 64, 128 and 256 kbit/s with 20 ms frames,
   and one at 96 kbit/s with 10 ms frames; each is read to the end with
   op_read_stereo(), then read again after a few seeks. */
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <opus/opusfile.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void __gcov_reset(void);

#define RATE 48000
#define SECONDS 20

struct buffer {
    unsigned char *data;
    size_t size, capacity;
};

static void append(struct buffer *b, const unsigned char *p, long n)
{
    if (b->size + (size_t)n > b->capacity) {
        b->capacity = (b->size + (size_t)n) * 2;
        b->data = realloc(b->data, b->capacity);
        if (!b->data) { fputs("train: out of memory\n", stderr); exit(1); }
    }
    memcpy(b->data + b->size, p, (size_t)n);
    b->size += (size_t)n;
}

static void write_pages(struct buffer *b, ogg_stream_state *os, int flush)
{
    ogg_page page;
    while (flush ? ogg_stream_flush(os, &page) : ogg_stream_pageout(os, &page)) {
        append(b, page.header, page.header_len);
        append(b, page.body, page.body_len);
    }
}

static void put_le16(unsigned char *p, unsigned v) { p[0] = v & 255; p[1] = (v >> 8) & 255; }
static void put_le32(unsigned char *p, unsigned long v) { put_le16(p, v & 65535); put_le16(p + 2, v >> 16); }

static struct buffer encode(int bitrate, int frame, unsigned seed)
{
    static const double scale[] = {220.0, 246.94, 277.18, 293.66, 329.63, 369.99, 415.30, 440.0};
    struct buffer out = {0};
    int error;
    OpusEncoder *enc = opus_encoder_create(RATE, 2, OPUS_APPLICATION_AUDIO, &error);
    if (!enc) { fputs("train: no encoder\n", stderr); exit(1); }
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate));
    opus_int32 skip = 0;
    opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&skip));

    ogg_stream_state os;
    ogg_stream_init(&os, (int)seed);
    unsigned char head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2};
    put_le16(head + 10, (unsigned)skip);
    put_le32(head + 12, RATE);
    unsigned char tags[8 + 4 + 5 + 4] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    put_le32(tags + 8, 5);
    memcpy(tags + 12, "train", 5);
    put_le32(tags + 17, 0);
    ogg_packet op = {head, sizeof head, 1, 0, 0, 0};
    ogg_stream_packetin(&os, &op);
    write_pages(&out, &os, 1);
    op = (ogg_packet){tags, sizeof tags, 0, 0, 0, 1};
    ogg_stream_packetin(&os, &op);
    write_pages(&out, &os, 1);

    float *pcm = malloc(sizeof *pcm * 2 * (size_t)frame);
    unsigned char packet[1500];
    unsigned noise = seed * 2654435761u + 1;
    long total = (long)SECONDS * RATE, done = 0;
    ogg_int64_t packetno = 2;
    while (done < total + skip) {
        for (int i = 0; i < frame; ++i) {
            long n = done + i;
            double t = (double)n / RATE, in_note = (double)(n % (RATE / 4)) / (RATE / 4);
            double f = scale[(n / (RATE / 4) * 5 + seed) % 8];
            for (int c = 0; c < 2; ++c) {
                double g = f * (1 + 0.5 * c);
                double v = (0.45 * sin(2 * M_PI * g * t) + 0.2 * sin(4 * M_PI * g * t + c)) * exp(-3 * in_note);
                noise = noise * 1664525u + 1013904223u;
                v += ((double)(noise >> 8) / 16777216.0 - 0.5) * 0.05;
                pcm[2 * i + c] = n < total ? (float)v : 0.0f;
            }
        }
        opus_int32 len = opus_encode_float(enc, pcm, frame, packet, sizeof packet);
        if (len < 0) { fputs("train: encoding failed\n", stderr); exit(1); }
        done += frame;
        op = (ogg_packet){packet, len, 0, done >= total + skip, done, packetno++};
        ogg_stream_packetin(&os, &op);
        write_pages(&out, &os, 0);
    }
    write_pages(&out, &os, 1);
    ogg_stream_clear(&os);
    opus_encoder_destroy(enc);
    free(pcm);
    return out;
}

static unsigned long long read_to_end(OggOpusFile *of)
{
    opus_int16 pcm[11520];
    unsigned long long sum = 0;
    int n;
    while ((n = op_read_stereo(of, pcm, sizeof pcm / sizeof *pcm)) > 0)
        for (int i = 0; i < 2 * n; ++i) sum = sum * 31 + (unsigned short)pcm[i];
    if (n < 0) { fprintf(stderr, "train: read failed (%d)\n", n); exit(1); }
    return sum;
}

int main(void)
{
    static const int recipes[][2] = {{64000, 960}, {128000, 960}, {256000, 960}, {96000, 480}};
    struct buffer files[4];
    for (int i = 0; i < 4; ++i) files[i] = encode(recipes[i][0], recipes[i][1], 3u + (unsigned)i);
    /* What the encoder left in the counters is not what the plug-in does. */
    __gcov_reset();
    unsigned long long sum = 0;
    for (int i = 0; i < 4; ++i) {
        int error;
        OggOpusFile *of = op_open_memory(files[i].data, files[i].size, &error);
        if (!of) { fprintf(stderr, "train: open failed (%d)\n", error); return 1; }
        sum ^= read_to_end(of);
        for (int s = 1; s <= 3; ++s) {
            if (op_pcm_seek(of, (ogg_int64_t)s * SECONDS * RATE / 4) != 0) { fputs("train: seek failed\n", stderr); return 1; }
            opus_int16 pcm[11520];
            for (int k = 0; k < 20; ++k)
                if (op_read_stereo(of, pcm, sizeof pcm / sizeof *pcm) < 0) { fputs("train: read failed\n", stderr); return 1; }
        }
        op_free(of);
        free(files[i].data);
    }
    printf("train: decoded 4 streams of %d s, checksum %016llx\n", SECONDS, sum);
    return 0;
}
