/*
 * Plays a recorded log back at the spacing of its frames. open() fills index_, and next_at() then
 * hands out frame next_ once its play_ns falls due against an anchor, a pair of wall-clock time
 * and log time. Steps and jumps read nothing themselves: they set next_ and pending_, and the
 * following next_at() delivers that frame without waiting. shown_ stays on the frame delivered
 * last, and steps, relative jumps and the readout count from it.
 */
#include "framelog/log_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "framelog/log_frames.h"

namespace replay_keys {
bool is_left(int c) { return c == 0xff51 || c == 0x250000; }
bool is_right(int c) { return c == 0xff53 || c == 0x270000; }
bool is_home(int c) { return c == 0xff50 || c == 0x240000; }
bool is_end(int c) { return c == 0xff57 || c == 0x230000; }
}  // namespace replay_keys

bool log_player::open(const std::string& path, std::ostream& log, std::string* err) {
    path_ = path;
    // Only the address is kept, so the stream must outlive the playback.
    log_ = &log;
    if (!open_for_replay(reader_, path, log, "replaying", index_, err)) return false;
    next_ = 0;
    shown_ = 0;
    pending_ = true;  // the first frame at once
    paused_ = false;
    anchored_ = false;
    end_said_ = false;
    return true;
}

bool log_player::read_frame(std::size_t i, uint8_t* buf, std::size_t cap, std::size_t* len,
                            frame_origin* from) {
    log_record r;
    // A record larger than the caller's buffer fails like an unreadable one; nothing is copied in
    // part.
    if (!read_indexed(reader_, index_[i], &r) || r.len > cap) return false;
    std::memcpy(buf, r.payload, r.len);
    *len = r.len;
    if (from) {
        from->time_ns = r.time_ns;
        from->src_ip = r.addr.src_ip;
        from->dst_ip = r.addr.dst_ip;
        from->src_port = r.addr.src_port;
        from->dst_port = r.addr.dst_port;
    }
    return true;
}

frame_source::status log_player::next_at(clock::time_point now, uint8_t* buf, std::size_t cap,
                                         std::size_t* len, frame_origin* from,
                                         clock::duration* wait) {
    if (wait) *wait = clock::duration::zero();
    if (index_.empty()) return status::end;
    // A pending frame skips the end, pause and due-time checks, which is how a step shows its
    // frame while paused.
    if (!pending_) {
        if (next_ >= index_.size()) {
            if (!end_said_ && log_) {
                *log_ << "End of " << path_
                      << (exit_at_end_ ? "" : ": holding the last frame (Esc ends, Home replays)")
                      << std::endl;
            }
            end_said_ = true;
            // While paused, the end is reported as idle even with exit_at_end_, so stepping back
            // from the last frame stays possible.
            return exit_at_end_ && !paused_ ? status::end : status::idle;
        }
        if (paused_) return status::idle;
        if (!anchored_) {
            anchor_at_ = now;
            anchor_ns_ = index_[next_].play_ns;
            anchored_ = true;
        }
        // The replay's clock never goes back, and a frame is never more than
        // kMaxReplayGapNs after the one before it.
        const uint64_t t = index_[next_].play_ns;
        // A time before the anchor counts as no gap; the unsigned difference would otherwise wrap
        // to a huge wait.
        const uint64_t gap = t >= anchor_ns_ ? t - anchor_ns_ : 0;
        const auto offset = std::chrono::nanoseconds(static_cast<int64_t>(gap));
        // Due times count from the anchor, not from the previous delivery, so small delays do not
        // add up. With the anchor at 1.0 s of log time, a frame at 1.1 s is due 100 ms after
        // anchor_at_.
        const clock::time_point due = anchor_at_ + std::chrono::duration_cast<clock::duration>(offset);
        if (due > now) {
            if (wait) *wait = due - now;
            return status::idle;
        }
    }
    const std::size_t i = next_;
    if (!read_frame(i, buf, cap, len, from)) {
        if (log_) *log_ << path_ << ": frame " << (i + 1) << " can no longer be read" << std::endl;
        return status::end;
    }
    // Must come before pending_ is cleared below.
    if (from) from->after_seek = pending_;
    if (pending_) {
        // A step or a jump: the spacing goes on from this frame.
        anchor_at_ = now;
        anchor_ns_ = index_[i].play_ns;
        anchored_ = true;
        pending_ = false;
    }
    shown_ = i;
    next_ = i + 1;
    // Going back from the end lets its message appear again when the end is next reached.
    if (next_ < index_.size()) end_said_ = false;
    return status::frame;
}

frame_source::status log_player::next(uint8_t* buf, std::size_t cap, std::size_t* len,
                                      frame_origin* from) {
    for (;;) {
        clock::duration wait;
        const status s = next_at(clock::now(), buf, cap, len, from, &wait);
        // An idle status with zero wait means paused or at the end, so there is nothing to sleep
        // for. Waits above 16 ms go back to the caller as idle; shorter ones are slept here and
        // the frame is asked for again.
        if (s != status::idle || wait <= clock::duration::zero() ||
            wait > std::chrono::milliseconds(16))
            return s;
        std::this_thread::sleep_for(wait);
    }
}

void log_player::show_next_as(std::size_t target) {
    // index_ must not be empty, or size() - 1 wraps; key() checks that first.
    next_ = std::min(target, index_.size() - 1);
    pending_ = true;
}

void log_player::toggle_pause(clock::time_point now) {
    paused_ = !paused_;
    // Without a new anchor the paused time would count as played and the following frames would
    // all be due at once. A pending frame sets its own anchor in next_at().
    if (!paused_ && !pending_ && next_ < index_.size()) {
        // Resume with the spacing from the frame shown last.
        anchor_at_ = now;
        anchor_ns_ = index_[shown_].play_ns;
        anchored_ = true;
    }
}

void log_player::step(int frames) {
    paused_ = true;
    // Signed, so that a step back from frame 0 gives -1 and is held at 0.
    const long target = long(shown_) + frames;
    show_next_as(std::size_t(std::max(0L, target)));
}

std::size_t log_player::at_or_after(uint64_t time_ns) const {
    // The binary search relies on play_ns never decreasing along index_.
    const auto it = std::lower_bound(index_.begin(), index_.end(), time_ns,
                                     [](const entry& e, uint64_t t) { return e.play_ns < t; });
    return std::size_t(it - index_.begin());
}

// The target is held between the first and last frame before any unsigned arithmetic. With frames
// at 0, 4, 8 and 12 s, going back 10 s from the last aims at 2 s and lands on the frame at 4 s.
void log_player::jump(double seconds) {
    const double ns = seconds * 1e9;
    const uint64_t here = index_[shown_].play_ns;
    uint64_t t;
    if (ns < 0)
        t = -ns >= double(here - index_.front().play_ns) ? index_.front().play_ns
                                                          : here - uint64_t(-ns);
    else
        t = ns >= double(index_.back().play_ns - here) ? index_.back().play_ns : here + uint64_t(ns);
    show_next_as(at_or_after(t));
}

void log_player::go_to(double seconds) {
    const double ns = std::max(0.0, seconds) * 1e9;
    const uint64_t span = index_.back().play_ns - index_.front().play_ns;
    const uint64_t t = index_.front().play_ns + (ns >= double(span) ? span : uint64_t(ns));
    show_next_as(at_or_after(t));
}

void log_player::first() { show_next_as(0); }
void log_player::last() { show_next_as(index_.size() - 1); }

bool log_player::key(int code) {
    // The moves below index into index_ unchecked, so an empty log takes no keys.
    if (index_.empty()) return false;
    if (code == ' ') {
        toggle_pause(clock::now());
    } else if (replay_keys::is_left(code) || code == ',') {
        step(-1);
    } else if (replay_keys::is_right(code) || code == '.') {
        step(+1);
    } else if (code == '[') {
        jump(-10);
    } else if (code == ']') {
        jump(+10);
    } else if (replay_keys::is_home(code)) {
        first();
    } else if (replay_keys::is_end(code)) {
        last();
    } else {
        return false;
    }
    return true;
}

double log_player::duration_s() const {
    return index_.empty() ? 0.0 : double(index_.back().play_ns - index_.front().play_ns) / 1e9;
}

double log_player::position_s() const {
    return index_.empty() ? 0.0 : double(index_[shown_].play_ns - index_.front().play_ns) / 1e9;
}

std::string log_player::readout() const {
    char buf[160];
    // Frames are shown counted from 1: shown_ 41 of 600 reads "frame 42 / 600".
    std::snprintf(buf, sizeof buf, "%.1f / %.1f s  frame %zu / %zu%s", position_s(), duration_s(),
                  shown_ + 1, index_.size(),
                  paused_ ? "  paused" : (at_end() ? "  end" : ""));
    return buf;
}
