#pragma once
// Frames lost, counted from the trailers' sequence numbers of one sender. The
// viewer, sonarlog info and tools/python/sonarlog.py count alike:
//
//   the next number, or a few ahead   the numbers skipped are lost
//   up to kSequenceLateWindow back    a late frame: if it was counted lost, it is
//                                     not lost after all (a swapped pair loses none)
//   further back                      a new sequence (a restarted program): counted
//                                     on from it, nothing lost
//   more than kSequenceMaxGap ahead   a new sequence too (another program): nothing
//                                     lost
//   after a new sequence's first      a number that goes on from the sequence before
//   number                            it (at most kSequenceLateWindow ahead) shows
//                                     that number to have been a stray: the count
//                                     goes on from the sequence before
//
// break_run() ends a run of continuous frames (a seek in a replay): the gap to the
// next frame counts for nothing.
#include <cstdint>

namespace sonar {

constexpr uint64_t kSequenceLateWindow = 64;
// Over five minutes of frames at 30 a second.
constexpr uint64_t kSequenceMaxGap = 10000;

class sequence_count {
public:
    void add(uint64_t seq) {
        if (!have_) {
            start(seq);
            return;
        }
        const bool fits = seq > highest_ && seq - highest_ <= kSequenceLateWindow;
        if (have_before_ && !fits && seq > before_highest_ &&
            seq - before_highest_ <= kSequenceLateWindow) {
            // The new sequence was one stray number: back to the one before.
            highest_ = before_highest_;
            seen_ = before_seen_;
            --restarts_;
            ++strays_;
        }
        have_before_ = false;
        if (seq > highest_) {
            const uint64_t gap = seq - highest_ - 1;
            if (gap > kSequenceMaxGap) {
                restart(seq);
                return;
            }
            lost_ += gap;
            seen_ = gap + 1 >= kSequenceLateWindow ? 0 : seen_ << (gap + 1);
            seen_ |= 1;
            highest_ = seq;
            return;
        }
        const uint64_t back = highest_ - seq;
        if (back >= kSequenceLateWindow) {
            restart(seq);
            return;
        }
        if (back == 0) {
            ++repeated_;
            return;
        }
        const uint64_t bit = uint64_t{1} << back;
        if (seen_ & bit) {
            ++repeated_;
            return;
        }
        seen_ |= bit;
        ++late_;
        --lost_;  // it was counted lost when the gap was seen
    }
    void break_run() {
        have_ = false;
        have_before_ = false;
    }

    uint64_t lost() const { return lost_; }
    uint64_t late() const { return late_; }          // came after a later one, once counted lost
    uint64_t repeated() const { return repeated_; }  // a number that had come already
    uint64_t restarts() const { return restarts_; }  // new sequences after the first
    uint64_t strays() const { return strays_; }      // single numbers out of any sequence

private:
    void restart(uint64_t seq) {
        ++restarts_;
        have_before_ = true;
        before_highest_ = highest_;
        before_seen_ = seen_;
        start(seq);
    }
    void start(uint64_t seq) {
        have_ = true;
        highest_ = seq;
        seen_ = ~uint64_t{0};  // nothing before the run's first frame is missing
    }

    bool have_ = false;
    uint64_t highest_ = 0;
    uint64_t seen_ = 0;  // bit k: number highest_ - k came, or is not missing
    bool have_before_ = false;  // the sequence before a restart one number ago
    uint64_t before_highest_ = 0, before_seen_ = 0;
    uint64_t lost_ = 0, late_ = 0, repeated_ = 0, restarts_ = 0, strays_ = 0;
};

}  // namespace sonar
