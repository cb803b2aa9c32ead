#include "pipeline_fixture.h"

#include <cmath>
#include <fstream>

namespace pipeline {

Words make_dump(uint32_t frames, uint32_t frame_words) {
    Words w;
    w.reserve(std::size_t(frames) * frame_words);
    for (uint32_t k = 0; k < frames; ++k) {
        const uint32_t start = 2000 + 1100 * k, stop = start + 1200;
        float acc = 0.0f;
        for (uint32_t t = 0; t < frame_words; ++t) {
            const float s = (t >= start && t < stop)
                                ? 0.6f * std::sin(2.0f * 3.14159265f * 40000.0f * t / 4800000.0f)
                                : 0.0f;
            const float y = acc >= 0.0f ? 1.0f : -1.0f;
            acc += s - y;
            // Microphone bits; bit 30 marks the frame, and the steering stage drops it.
            w.push_back((y > 0 ? 0x1FFFFFFu : 0u) | (k & 1u) << 30);
        }
    }
    return w;
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

void Pipeline::write_config(const char* text) { std::ofstream(dir_ + "/sonarray.cfg") << text; }

void Pipeline::write_dump(const Words& w) { ASSERT_TRUE(write_words(dir_ + "/dump.bin", w)); }

ExpectedPackets Pipeline::on_config(const char* config, uint32_t frames, Words* dump) {
    write_config(config);
    ExpectedPackets e(dir_, config);
    const Words d = make_dump(frames, e.frame_words());
    write_dump(d);
    if (dump) *dump = d;
    return e;
}

std::map<std::string, std::string> Pipeline::replay(std::map<std::string, std::string> extra,
                                                    const char* engine) {
    extra["SONARRAY_REPLAY"] = dir_ + "/dump.bin";
    extra["SONARRAY_PACE"] = "max";
    extra["SONARRAY_ENGINE"] = engine;
    return extra;
}

std::vector<Packet> Pipeline::expected_run(const ExpectedPackets& e, const Words& dump,
                                           const std::vector<uint32_t>& frames) {
    std::vector<Packet> out;
    for (uint32_t n : frames) out.push_back(e.packet(replay_frame(dump, n, e.frame_words())));
    return out;
}

void Pipeline::start_on_config_a(ChildProcess& s, uint32_t frames) {
    on_config(kConfigA, frames);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_FALSE(rx_.receive(kPacketTimeoutMs).empty()) << s.log();
}

Packet Pipeline::first_packet_of(std::size_t blen) {
    Packet got;
    // The old cycle's packets queue while the test waits for the new one's start (at
    // 100 a second, many on a loaded machine or under a sanitizer): they are read
    // past, up to what a socket buffer can hold, and a silence ends the search.
    for (int n = 0; n < 5000 && got.size() != blen; ++n) {
        got = rx_.receive_frame(kPacketTimeoutMs);
        if (got.empty()) break;
    }
    return got;
}

void Pipeline::end_with_t(ChildProcess& s) {
    s.type("t\n");
    ASSERT_EQ(s.wait_exit(), 0) << s.log();
}

}  // namespace pipeline
