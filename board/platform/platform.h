#pragma once
// The emulated hardware platform of the board: the microphone interface (a stream
// of PDM words at 4.8 MHz, fed by one of several backends) and the transmitter
// port (takes the chirp generator's transmit words).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernels/wavgen.h"

namespace platform {

enum class Pace { realtime, max };
enum class EngineKind { fast, reference };

// The SONARRAY_* environment settings, read once at program start.
//   SONARRAY_REPLAY=FILE         words of a raw dump instead of the simulated scene
//   SONARRAY_SCENE=FILE          scene description for the simulated array
//   SONARRAY_PACE=realtime|max   words at 4.8 MHz, or as fast as possible
//   SONARRAY_FAIL_EVERY=N        set bit 29 in the last word of every N-th frame
//   SONARRAY_ENGINE=fast|reference
struct Settings {
    std::string replay;
    std::string scene;
    Pace pace = Pace::realtime;
    uint32_t fail_every = 0;  // 0: never
    EngineKind engine = EngineKind::fast;
};

// Parses the settings from the environment. On a bad value returns false and sets
// `error` to a message that names the variable and the value.
bool read_settings(Settings& out, std::string& error);

// A source of microphone words: one backend of the microphone interface.
class MicSource {
public:
    virtual ~MicSource() = default;
    // A start-up cycle begins; every frame of it is `frame_blocks` blocks of 2500 words.
    virtual void start_cycle(uint32_t frame_blocks) = 0;
    // A frame begins: its chirp has just been sent; `burst` holds the transmit words
    // the transmitter port received for it (100 M words/s).
    virtual void begin_frame(const uint16_t* burst, std::size_t burst_words) = 0;
    // The next 2500 words of the current frame; word t of a frame is PDM clock t
    // after the chirp start. Bits 25..31 are 0.
    virtual void read_block(uint32_t* words) = 0;
};

std::unique_ptr<MicSource> make_quiet_source();
// Returns null with `error` set when the file cannot be read, is empty or is not a
// whole number of 32-bit words.
std::unique_ptr<MicSource> make_replay_source(const std::string& path, std::string& error);

// The transmitter port: keeps the words of the last complete burst.
class TransmitterPort : public TxWordStream {
public:
    void begin_burst();
    void write(uint16_t word) override;
    void end_burst();
    const std::vector<uint16_t>& last_burst() const { return last_; }

private:
    std::vector<uint16_t> filling_;
    std::vector<uint16_t> last_;
};

// The device: the two ports. Open fails (null, `error` set) when the selected
// microphone backend cannot be opened.
class Device {
public:
    static std::unique_ptr<Device> open(const Settings& settings, std::string& error);
    ~Device();

    const Settings& settings() const;

    // Start-up cycle: frames of `frame_blocks` blocks from now on.
    void start_cycle(uint32_t frame_blocks);

    TransmitterPort& transmitter();
    // A chirp has been sent (its burst is complete in the transmitter port): the
    // microphone interface starts a new frame at this clock.
    void chirp_sent();
    // The next block of the current frame, paced as the settings say; the last word
    // of every fail_every-th frame carries bit 29.
    void read_block(uint32_t* words);

private:
    Device();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
