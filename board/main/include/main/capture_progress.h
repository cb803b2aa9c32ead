#pragma once
// How far the capture in progress has got, from the capture thread to the
// beamformer: which capture of the cycle it is (numbered from 1), the frame buffer it
// fills, and how many of its words have landed there. The capture thread publishes a
// count after each block's copy; the beamformer waits for the count its engine's
// next step needs. A wait wakes once, when its count is reached, not at every block.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class capture_progress {
public:
    // A new start-up cycle: no capture yet (the first one is number 1).
    void start_cycle();
    // Capture thread: the next capture begins, into `frame`, nothing landed yet.
    void begin(const uint32_t* frame);
    // Capture thread: words 0 .. words - 1 of the capture are in its frame buffer
    // (written before this call).
    void landed(uint32_t words);

    struct seen {
        const uint32_t* frame;  // the capture's buffer
        uint32_t words;         // its words landed, at least the count waited for
    };
    // Beamformer: waits until capture `number` has begun and landed `words` words.
    // The caller asks only for counts that capture reaches (it lands every block of a
    // frame before the hand-over), and never for a capture already passed (the
    // hand-over keeps the capture thread from beginning the next one).
    seen wait_for(uint64_t number, uint32_t words);

private:
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t number_ = 0;
    const uint32_t* frame_ = nullptr;
    uint32_t words_ = 0;
    // The beamformer's wait, if it is waiting: the capture and the count it needs.
    bool waiting_ = false;
    uint64_t want_number_ = 0;
    uint32_t want_words_ = 0;

    // Under m_: whether the wait's count has just been reached (and it is then no
    // longer waiting).
    bool wanted_now();
    bool reached(uint64_t number, uint32_t words) const {
        return number_ == number && words_ >= words;
    }
};
