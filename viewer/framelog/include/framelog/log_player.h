#pragma once
// Replay of a frame log as the viewer's frame source: the frames come with their
// recorded spacing (at most kMaxReplayGapNs apart, never backwards); keys pause and
// resume (space), step one frame back or forward (the arrow keys, and , and . which a
// focused trackbar does not take as HighGUI's trackbars take the arrows, Home and
// End), jump 10 s back or forward ([ and ]) and go to the first or last frame (Home,
// End). At the end the last frame is held, or the source ends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/frame_source.h"
#include "framelog/pcap_log.h"
#include "framelog/replay_index.h"

class log_player : public replay_source {
public:
    using clock = std::chrono::steady_clock;

    // Reads the log's index (where each frame is, and when it came). Records that
    // are not frames, and a truncated last record, are reported on `log` and left
    // out. False, with a message naming the file, when there is no frame to replay.
    bool open(const std::string& path, std::ostream& log, std::string* err);
    void set_exit_at_end(bool e) { exit_at_end_ = e; }

    // frame_source: waits (at most 16 ms) for a frame that is about to be due.
    status next(uint8_t* buf, std::size_t cap, std::size_t* len, frame_origin* from) override;
    bool key(int code) override;

    // The same without waiting, at the time `now`: a frame when one is due, else idle
    // (or end) with *wait the time until the next one is due.
    status next_at(clock::time_point now, uint8_t* buf, std::size_t cap, std::size_t* len,
                   frame_origin* from, clock::duration* wait = nullptr);

    // The controls the keys and the "Time" trackbar use.
    void toggle_pause(clock::time_point now);
    void step(int frames);        // pauses, then shows the frame `frames` away
    void jump(double seconds);    // the first frame at or after the shown one's time + seconds
    void go_to(double seconds) override;  // the first frame at or after that time from the start
    void first();
    void last();

    std::size_t frames() const override { return index_.size(); }
    std::size_t shown() const { return shown_; }  // index of the frame shown last
    bool paused() const { return paused_; }
    bool at_end() const { return next_ >= index_.size() && !pending_; }
    double duration_s() const override;
    double position_s() const override;  // time of the frame shown last, from the first
    // "12.3 / 60.0 s  frame 370 / 1800" and, when paused or held at the end, why.
    std::string readout() const override;

private:
    using entry = replay_entry;
    void show_next_as(std::size_t target);
    std::size_t at_or_after(uint64_t time_ns) const;
    bool read_frame(std::size_t i, uint8_t* buf, std::size_t cap, std::size_t* len, frame_origin* from);

    std::string path_;
    log_reader reader_;
    std::vector<entry> index_;
    std::size_t next_ = 0;     // the frame to show next
    std::size_t shown_ = 0;    // the frame shown last (0 before the first)
    bool pending_ = false;     // next_ is to be shown at once (a step or a jump)
    bool paused_ = false;
    bool anchored_ = false;
    bool end_said_ = false;
    bool exit_at_end_ = false;
    clock::time_point anchor_at_;  // when the frame of time anchor_ns_ was due
    uint64_t anchor_ns_ = 0;
    std::ostream* log_ = nullptr;
};

// Key codes of waitKeyEx: the X11 key symbols of the GTK and Qt back-ends, and the
// virtual-key codes (in the upper 16 bits) of the Windows back-end.
namespace replay_keys {
bool is_left(int code);
bool is_right(int code);
bool is_home(int code);
bool is_end(int code);
}  // namespace replay_keys
