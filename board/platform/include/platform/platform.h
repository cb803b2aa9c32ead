#pragma once
// The emulated hardware platform of the board: the microphone interface (a stream
// of PDM words at 4.8 MHz, fed by one of several backends) and the transmitter
// port (takes the chirp generator's transmit words).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernels/wavgen.h"
#include "settings/env_settings.h"

namespace platform {

enum class Pace { realtime, max };

// The emulated platform's SONARRAY_* environment settings, read once at program
// start (the program's own settings are in "main/program_settings.h").
//   SONARRAY_REPLAY=FILE         words of a raw dump instead of the simulated scene
//   SONARRAY_SCENE=FILE          scene description for the simulated array
//   SONARRAY_PACE=realtime|max   words at 4.8 MHz, or as fast as possible
//   SONARRAY_FAIL_EVERY=N        set bit 29 in the last word of every N-th frame
//   SONARRAY_STALL_AFTER=N       after frame N of a start-up cycle no word comes any
//                                more: a capture that never completes (the watchdog's test)
struct Settings {
    std::string replay;
    std::string scene;
    Pace pace = Pace::realtime;
    uint32_t fail_every = 0;   // 0: never
    uint32_t stall_after = 0;  // 0: never
};

// Parses the settings from the environment (or any lookup, for tests). On a bad
// value returns false and sets `error` to a message that names the variable and the
// value. A variable that is set but empty counts as not set ("settings/env_settings.h").
bool read_settings(Settings& out, std::string& error);
bool read_settings(const settings::EnvLookup& env, Settings& out, std::string& error);

// A source of microphone words: one backend of the microphone interface.
class MicSource {
public:
    virtual ~MicSource() = default;
    // A start-up cycle begins; every frame of it is `frame_blocks` blocks of 2500 words.
    virtual void start_cycle(uint32_t frame_blocks) = 0;
    // What the user should know about the frames of the cycle just begun (a replayed
    // dump that is not a whole number of them: what is done with the rest), or empty.
    virtual std::string cycle_warning() const { return {}; }
    // A frame begins: its chirp has just been sent; `burst` holds the transmit words
    // the transmitter port received for it (100 M words/s).
    virtual void begin_frame(const uint16_t* burst, std::size_t burst_words) = 0;
    // The next 2500 words of the current frame; word t of a frame is PDM clock t
    // after the chirp start. Bits 25..31 are 0 (a replayed dump's
    // words come as stored, whatever they hold there).
    virtual void read_block(uint32_t* words) = 0;
    // Seconds on the scene's clock at which the next frame's chirp goes out; only a
    // simulated scene with moving reflectors looks at it.
    virtual void set_frame_time(double /*seconds*/) {}
};

// Microphones at rest: every microphone's PDM stream of a zero signal, bits that
// alternate from one clock to the next (word t is 0x01FFFFFF for even t, else 0).
std::unique_ptr<MicSource> make_quiet_source();
// Returns null with `error` set when the file cannot be opened, is not a regular
// file (a FIFO, a device), is larger than kMaxReplayBytes, is empty or is not a
// whole number of 32-bit words. Only whole frames of the file are replayed (a part
// frame at its end is skipped, with a warning at each cycle).
constexpr uint64_t kMaxReplayBytes = 256ull << 20;  // 256 MiB
std::unique_ptr<MicSource> make_replay_source(const std::string& path, std::string& error);

// The transmitter port: keeps the words of the last complete burst.
class TransmitterPort : public TxWordStream {
public:
    void begin_burst();
    void write(uint16_t word) override;
    void end_burst();
    const std::vector<uint16_t>& last_burst() const { return last_; }
    // Bursts completed so far (end_burst calls): tells a writer whether the last
    // burst is still the one it wrote.
    uint64_t bursts() const { return bursts_; }

private:
    std::vector<uint16_t> filling_;
    std::vector<uint16_t> last_;
    uint64_t bursts_ = 0;
};

// The time base of the microphone port's real-time pacing (a monotonic clock; a
// test can put a recording clock in its place).
class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleep_until(time_point t) = 0;
};
std::shared_ptr<Clock> make_steady_clock();

// The device: the two ports. Open fails (null, `error` set) when the selected
// microphone backend cannot be opened.
//
// Backend: SONARRAY_REPLAY set -> the dump's words (SONARRAY_SCENE is then not
// read); otherwise the simulated scene of SONARRAY_SCENE, or the built-in scene
// (platform/scene.h).
//
// Frames and fault injection: a frame begins at every chirp_sent(); frames are
// counted from 1 in every start-up cycle (start_cycle() resets the count), and the
// last word of the frame (word frame_blocks x 2500 - 1) of frames fail_every,
// 2 x fail_every, ... carries bit 29. With stall_after set, the first read_block()
// of frame stall_after + 1 never returns.
//
// The methods may be called from different threads (one lock guards the device),
// but a frame's chirp_sent() must come before its first read_block(); a
// read_block() before any chirp_sent() of a cycle begins a frame without a burst.
class Device {
public:
    static std::unique_ptr<Device> open(const Settings& settings, std::string& error);
    // The same with the microphone backend given (and optionally the clock).
    static std::unique_ptr<Device> open_with(const Settings& settings,
                                             std::unique_ptr<MicSource> source,
                                             std::shared_ptr<Clock> clock = nullptr);
    ~Device();

    const Settings& settings() const;

    // Start-up cycle: frames of `frame_blocks` blocks from now on. Returns the
    // backend's warning about these frames (MicSource::cycle_warning), or empty.
    std::string start_cycle(uint32_t frame_blocks);

    TransmitterPort& transmitter();
    // A chirp has been sent (its burst is complete in the transmitter port): the
    // microphone interface starts a new frame at this clock.
    void chirp_sent();
    // Convenience for the chirp request: runs the chirp generator into the
    // transmitter port (begin_burst, chirp2s_hw, end_burst), then chirp_sent().
    void send_chirp(int32_t chirp_f, uint32_t chirp_period, uint32_t chirp_length,
                    uint32_t chirp_braking);
    // The next block of the current frame, paced as the settings say; the last word
    // of every fail_every-th frame carries bit 29. In real time a frame's last block
    // (and any read past it) is given when its words are all there, (b + 1) x 2500
    // clocks at 4.8 MHz after the chirp, the blocks before it as they are read (every
    // block waits for its own words before start_cycle has set the frame length).
    void read_block(uint32_t* words);

private:
    Device();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
