#ifndef KMP_TESTKIT_TIMELINE_FIXTURES_H
#define KMP_TESTKIT_TIMELINE_FIXTURES_H

// Files damaged the way downloads and bad sectors damage them, and files
// whose granule positions a faulty muxer wrote: how each is made, so that
// make_fixtures can make them and the tests can say what each must play
// like, without an encoder (a cross build's tests read the files the native
// make_fixtures wrote).
//
// Every edit is by time on the file's original positions, in whole pages:
// the bases have pages of 200 ms (20-ms packets) or 120 ms (one 120-ms
// packet each), so every time below is a multiple of 600 ms or lies on a
// page of the base it is for. A page lies in [from, to) when the position
// it ends at (its granule position, which counts the pre-skip) lies in
// (from, to].

#include <cstdint>

enum class TimelineBase {
    kMusic,        // stereo, music-like, 96 kbit/s, 20-ms packets
    kLoud120,      // stereo loud enough for the soft clipper, 120-ms packets
    kSurround51,   // 5.1 at 256 kbit/s, 20-ms packets, downmixed by the plug-in
};

struct TimelineSpec {
    const char *file;
    TimelineBase base;
    int seconds;
    // The pages in [lost_from, lost_to) ms are lost; with lost_every_other,
    // every other one of them (the first, the third, ...), a gap after each.
    int lost_from_ms = 0;
    int lost_to_ms = 0;
    bool lost_every_other = false;
    // The page that ends at moved_at_ms, or with moved_stays every page from
    // there on, has its position moved by moved_by_ms.
    int moved_at_ms = 0;
    int64_t moved_by_ms = 0;
    bool moved_stays = false;
    // Every page's position off by up to this many samples either way.
    int jitter = 0;
    // The stream this much shorter than seconds, so that its last page is
    // as long as the others (the pre-skip counts in the positions).
    int short_by = 0;
};

// The files, in the order the tests list them.
inline constexpr TimelineSpec kTimelineSpecs[] = {
    // 600 ms lost in the middle.
    {"timeline_lost.opus", TimelineBase::kMusic, 12, 5400, 6000},
    {"timeline_lost_loud120.opus", TimelineBase::kLoud120, 12, 5400, 6000},
    {"timeline_lost_51.opus", TimelineBase::kSurround51, 8, 3600, 4200},
    // The page before the last lost: opusfile then drops the last page,
    // 200 ms here, too.
    {"timeline_lost_before_last.opus", TimelineBase::kMusic, 4, 3600, 3800, false, 0, 0, false, 0, 312},
    // Twenty gaps in a row: every other page from 2 s to 10 s.
    {"timeline_gaps.opus", TimelineBase::kMusic, 12, 2000, 10000, true},
    // A page lost, and the page after the gap runs ahead once (the page
    // after it is back in line): 30 minutes ahead (beyond the end, which
    // the library cuts to the end) and 3 seconds (within the stream).
    {"timeline_ahead30min_after_gap.opus", TimelineBase::kMusic, 12, 2000, 2200, false, 2400, 30 * 60 * 1000},
    {"timeline_ahead3s_after_gap.opus", TimelineBase::kMusic, 12, 2000, 2200, false, 2400, 3000},
    {"timeline_ahead_after_gap_loud120.opus", TimelineBase::kLoud120, 12, 2400, 2520, false, 2640, 3000},
    {"timeline_ahead_after_gap_51.opus", TimelineBase::kSurround51, 8, 3000, 3200, false, 3400, 2000},
    // Nothing lost, one page 3 s ahead.
    {"timeline_ahead_once.opus", TimelineBase::kMusic, 12, 0, 0, false, 6000, 3000},
    // A page lost, and every position after the gap 2 s ahead.
    {"timeline_ahead_stays.opus", TimelineBase::kMusic, 12, 4000, 4200, false, 4400, 2000, true},
    // Nothing lost, every position from 6 s on 30 s ahead.
    {"timeline_jump.opus", TimelineBase::kMusic, 12, 0, 0, false, 6200, 30000, true},
    // Nothing lost, every position from 6 s on 2 s behind.
    {"timeline_backwards.opus", TimelineBase::kMusic, 12, 0, 0, false, 6200, -2000, true},
    // Nothing lost, every page a sample or two off.
    {"timeline_jitter.opus", TimelineBase::kMusic, 12, 0, 0, false, 0, 0, false, 2},
};

#endif
