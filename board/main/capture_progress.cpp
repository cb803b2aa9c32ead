/*
 * Lets one thread sleep until another has landed enough words of a numbered frame. The waiter
 * records its target under the mutex, so begin and landed notify only once that target is reached.
 */
#include "main/capture_progress.h"

void capture_progress::start_cycle() {
    std::lock_guard<std::mutex> lock(m_);
    // Numbering restarts each cycle, so the first begin makes frame 1.
    number_ = 0;
    frame_ = nullptr;
    words_ = 0;
    waiting_ = false;
}

void capture_progress::begin(const uint32_t* frame) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_);
        ++number_;
        frame_ = frame;
        words_ = 0;
        wake = wanted_now();
    }
    if (wake) cv_.notify_one();
}

void capture_progress::landed(uint32_t words) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_);
        // A running total for the frame, not an increment.
        words_ = words;
        wake = wanted_now();
    }
    if (wake) cv_.notify_one();
}

bool capture_progress::wanted_now() {
    const bool wake = waiting_ && reached(want_number_, want_words_);
    if (wake) waiting_ = false;  // one wake-up a wait
    return wake;
}

capture_progress::seen capture_progress::wait_for(uint64_t number, uint32_t words) {
    std::unique_lock<std::mutex> lock(m_);
    if (!reached(number, words)) {
        want_number_ = number;
        want_words_ = words;
        waiting_ = true;
        cv_.wait(lock, [&] { return reached(number, words); });
        waiting_ = false;
    }
    return {frame_, words_};
}
