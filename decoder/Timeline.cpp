#include "Timeline.h"

#include <algorithm>
#include <climits>

namespace {

// The shortest Opus frame, 2.5 ms: a gap shorter than the packet that shows
// it (and than this) is a muxer's jitter, not a jump.
constexpr int64_t kShortestFrame = 120;

}  // namespace

void Timeline::Open(int64_t silence_limit) noexcept {
    limit_ = silence_limit;
    StartAt(0);
}

void Timeline::StartAt(int64_t position) noexcept {
    position_ = position;
    owed_ = 0;
    damaged_ = false;
    unknown_ = false;
}

void Timeline::StartUnknown() noexcept {
    StartAt(0);
    unknown_ = true;
}

void Timeline::PlaceAudio(int64_t start, uint32_t frames, PageJudge &judge) noexcept {
    if (unknown_) {
        StartAt(start);
        return;
    }
    const int64_t tolerance = std::max<int64_t>(frames, kShortestFrame);
    const int64_t gap = start - position_;
    if (damaged_ ? gap <= 0 : gap < tolerance) {
        damaged_ = false;
        return;
    }
    // Where the next page puts the packet, if it disagrees. If that still
    // lies behind the host (a position cut to the end of its link is no
    // guide), the damage before the page stays to be placed by the next one.
    const int64_t ahead = judge.RunAhead();
    const bool contradicted = ahead >= tolerance;
    const int64_t placed = contradicted ? start - ahead : start;
    if (damaged_ ? placed > position_ : placed - position_ >= tolerance) OweUntil(placed);
    damaged_ = damaged_ && contradicted && placed < position_;
}

void Timeline::PlaceSilenceUntil(int64_t position, PageJudge &judge) noexcept {
    if (unknown_ || position <= position_) return;
    const int64_t ahead = judge.RunAhead();
    OweUntil(ahead >= kShortestFrame ? position - ahead : position);
}

bool Timeline::OweUntilEnd() noexcept { return !unknown_ && OweUntil(limit_); }

bool Timeline::OweUntil(int64_t position) noexcept {
    position = std::min(position, limit_);
    if (position <= position_ + owed_) return false;
    owed_ = position - position_;
    return true;
}

uint32_t Timeline::TakeSilence(uint32_t most) noexcept {
    const auto frames = static_cast<uint32_t>(std::min<int64_t>(owed_, most));
    owed_ -= frames;
    Advance(frames);
    return frames;
}

void Timeline::Advance(uint32_t frames) noexcept {
    // A seek can start from a position damaged into nearly the largest
    // there is; beyond any limit silence may reach, it need not grow.
    position_ = position_ <= INT64_MAX - frames ? position_ + frames : INT64_MAX;
}
