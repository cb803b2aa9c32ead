// The replay backend: the words of a raw dump (little-endian 32-bit words, no
// header), frame after frame.
#include <cstring>

#include "files/regular_file.h"
#include "hardware/hardware.h"
#include "platform/platform.h"

namespace platform {

namespace {

std::string bytes_of(uint64_t words) { return std::to_string(words * 4) + " bytes"; }

// Frame k (from 1) of a start-up cycle starts at word (k - 1) x frame_words of the
// replayed words, taken modulo their count, and the reading position wraps at their
// end, so a one-frame dump gives the same frame every time. Every cycle starts again
// at word 0. Words are delivered exactly as stored, bits 25..31 included.
//
// The replayed words are the file's whole frames: a part frame at the end (what a
// write cut short leaves, or a dump of another frame length) is skipped, since
// joining it to the file's first words would make a frame the array never heard.
// A file shorter than one frame is read round and round to fill each frame. Both
// are said in cycle_warning().
class ReplaySource final : public MicSource {
public:
    ReplaySource(std::vector<uint32_t> words, std::string what)
        : words_(std::move(words)), what_(std::move(what)), played_(words_.size()) {}

    void start_cycle(uint32_t frame_blocks) override {
        frame_words_ = static_cast<uint64_t>(frame_blocks) * hw::kBlockWords;
        next_frame_start_ = 0;
        pos_ = 0;
        const uint64_t n = words_.size();
        played_ = n;
        warning_.clear();
        if (frame_words_ == 0 || n % frame_words_ == 0) return;
        const std::string frame = "frame of " + bytes_of(frame_words_) + " (" +
                                  std::to_string(frame_blocks) + " blocks)";
        if (n < frame_words_) {
            warning_ = what_ + bytes_of(n) + " is less than one " + frame +
                       ": the file is read round and round to fill each frame";
            return;
        }
        const uint64_t whole = n / frame_words_;
        played_ = whole * frame_words_;
        warning_ = what_ + bytes_of(n) + " is not a whole number of frames of " +
                   bytes_of(frame_words_) + " (" + std::to_string(frame_blocks) +
                   " blocks): its " + std::to_string(whole) +
                   (whole == 1 ? " whole frame is" : " whole frames are") +
                   " replayed, the last " + bytes_of(n - played_) + " are skipped";
    }
    std::string cycle_warning() const override { return warning_; }
    void begin_frame(const uint16_t*, std::size_t) override {
        pos_ = static_cast<std::size_t>(next_frame_start_);
        next_frame_start_ = (next_frame_start_ + frame_words_) % played_;
    }
    void read_block(uint32_t* out) override {
        const std::size_t n = static_cast<std::size_t>(played_);
        for (uint32_t i = 0; i < hw::kBlockWords; ++i) {
            out[i] = words_[pos_];
            if (++pos_ == n) pos_ = 0;
        }
    }

private:
    std::vector<uint32_t> words_;
    std::string what_;          // SONARRAY_REPLAY: "path":
    uint64_t played_;           // the words replayed: the whole frames, or all of a short file
    uint64_t frame_words_ = 0;
    uint64_t next_frame_start_ = 0;
    std::size_t pos_ = 0;
    std::string warning_;
};

}  // namespace

std::unique_ptr<MicSource> make_replay_source(const std::string& path, std::string& error) {
    const std::string what = "SONARRAY_REPLAY: \"" + path + "\": ";
    files::regular_file f;
    std::string why;
    if (!f.open(path, kMaxReplayBytes, why)) {
        error = what + why;
        return nullptr;
    }
    if (f.size() == 0) {
        error = what + "the file is empty";
        return nullptr;
    }
    if (f.size() % 4 != 0) {
        error = what + std::to_string(f.size()) + " bytes is not a whole number of 32-bit words";
        return nullptr;
    }
    // Read once, straight into the words: the dump is held in memory one time.
    std::vector<uint32_t> words(static_cast<std::size_t>(f.size() / 4));
    if (!f.read_all(words.data(), why)) {
        error = what + why;
        return nullptr;
    }
    for (uint32_t& w : words) {
        unsigned char b[4];
        std::memcpy(b, &w, 4);
        w = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    return std::make_unique<ReplaySource>(std::move(words), what);
}

}  // namespace platform
