// The replay backend: the words of a raw dump (little-endian 32-bit words, no
// header), frame after frame.
#include <cstring>

#include "files/regular_file.h"
#include "hardware/hardware.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Frame k (from 1) of a start-up cycle starts at word (k - 1) x frame_words of the
// file, taken modulo its length: the reading position wraps at the end of the file,
// so a one-frame dump gives the same frame every time. Every cycle starts again at
// word 0. Words are delivered exactly as stored, bits 25..31 included.
class ReplaySource final : public MicSource {
public:
    explicit ReplaySource(std::vector<uint32_t> words) : words_(std::move(words)) {}

    void start_cycle(uint32_t frame_blocks) override {
        frame_words_ = static_cast<uint64_t>(frame_blocks) * hw::kBlockWords;
        next_frame_start_ = 0;
        pos_ = 0;
    }
    void begin_frame(const uint16_t*, std::size_t) override {
        pos_ = next_frame_start_;
        next_frame_start_ = (next_frame_start_ + frame_words_) % words_.size();
    }
    void read_block(uint32_t* out) override {
        const std::size_t n = words_.size();
        for (uint32_t i = 0; i < hw::kBlockWords; ++i) {
            out[i] = words_[pos_];
            if (++pos_ == n) pos_ = 0;
        }
    }

private:
    std::vector<uint32_t> words_;
    uint64_t frame_words_ = 0;
    uint64_t next_frame_start_ = 0;
    std::size_t pos_ = 0;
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
    return std::make_unique<ReplaySource>(std::move(words));
}

}  // namespace platform
