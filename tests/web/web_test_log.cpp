// Test utility: writes a frame log (pcap, as sonarlog records) of crafted frames for
// echoweb's tests and benchmark.
//   web_test_log OUT.pcap [--frames N] [--trailer none|v1|v2|forged] [--source S]
//                [--height H] [--width W] [--fi0 F] [--interval-ms MS] [--first-seq N]
// Each frame: faint texture with sharp edges over every byte value (the remap's
// weights and the whole colour table are exercised), three reflector arcs and a
// bright spot that the header names as the peak. Version-2 trailers (84 bytes)
// carry the source (--source: 2 simulated, 3 replayed); version 1 is the first 76;
// forged is version 2 with the first row's angle at -fi0, a trailer to be ignored.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "framelog/pcap_log.h"
#include "sonar/protocol.h"
#include "sonar/trailer.h"

namespace {

uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: web_test_log OUT.pcap [--frames N] [--trailer none|v1|v2|forged] [--source S] ...\n";
        return 2;
    }
    const std::string out = argv[1];
    int frames = 10, height = 25, width = 1000, interval_ms = 33, source = 2;
    uint64_t first_seq = 1000;
    float fi0 = -50.0f;
    std::string trailer = "v1";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[++i] : "";
        if (a == "--frames") frames = std::atoi(v);
        else if (a == "--trailer") trailer = v;
        else if (a == "--source") source = std::atoi(v);
        else if (a == "--height") height = std::atoi(v);
        else if (a == "--width") width = std::atoi(v);
        else if (a == "--fi0") fi0 = std::strtof(v, nullptr);
        else if (a == "--interval-ms") interval_ms = std::atoi(v);
        else if (a == "--first-seq") first_seq = std::strtoull(v, nullptr, 10);
        else {
            std::cerr << "web_test_log: unknown option " << a << "\n";
            return 2;
        }
    }
    if (frames < 1 || height < 1 || width < 1 || height * width > 60000 ||
        (trailer != "none" && trailer != "v1" && trailer != "v2" && trailer != "forged")) {
        std::cerr << "web_test_log: bad geometry or trailer\n";
        return 2;
    }
    log_writer w;
    std::string err;
    if (!w.create(out, &err)) {
        std::cerr << err << "\n";
        return 1;
    }
    const uint64_t t0 = 1767225600000000000ull;  // 2026-01-01 00:00:00 UTC
    datagram_addr addr;
    addr.src_ip = 0x7F000001u;
    addr.dst_ip = 0xEF000001u;
    addr.src_port = 40000;
    addr.dst_port = 6001;
    for (int k = 0; k < frames; ++k) {
        const uint16_t peak_row = static_cast<uint16_t>((height / 5 + k % 3) % height);
        const uint16_t peak_col = static_cast<uint16_t>(std::min(width - 1, width * 355 / 1000));
        std::vector<uint8_t> f(sonar::kHeaderBytes + std::size_t(height) * width);
        sonar::packet_write_fixed(f.data(), height, width, fi0, 30);
        sonar::packet_write_peak(f.data(), 16918, peak_row, peak_col);
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c) {
                const uint32_t n = hash(uint32_t(k * 7919 + r * 104729 + c));
                int v = static_cast<int>((c * 3 + r * 17 + k * 5) % 96);  // ramps with edges
                if ((n & 7) == 0) v = static_cast<int>(n >> 24);           // every value
                for (int arc : {width / 4, width / 2, 3 * width / 4})
                    if (std::abs(c - arc - (r * 2) % 7) < 3) v = 150 + (r * 4) % 100;
                if (std::abs(r - peak_row) <= 1 && std::abs(c - peak_col) < 6) v = 255;
                f[sonar::kHeaderBytes + std::size_t(r) * width + c] = static_cast<uint8_t>(v);
            }
        const uint64_t t_ns = t0 + uint64_t(k) * uint64_t(interval_ms) * 1000000ull;
        if (trailer != "none") {
            sonar::frame_trailer t;
            t.sequence = first_seq + uint64_t(k);
            t.capture_ns = t_ns;
            t.bin_m = 0.0017864583f;
            t.range0_m = -0.0817978f;
            t.sound_mps = 343.0f;
            t.beam_rate_hz = 192000.0f;
            t.env_sf = 2;
            t.pcm_length = 2000;
            // forged: a version-2 trailer whose first row's angle is not the header's.
            t.angle0_deg = trailer == "forged" ? -fi0 : fi0;
            t.angle_step_deg = height > 1 ? 2.0f * std::fabs(fi0) / float(height - 1) : 0.0f;
            t.maxval = 24000;
            t.source = static_cast<sonar::frame_source>(source);
            const std::size_t at = f.size();
            f.resize(at + sonar::kTrailerBytes);
            sonar::encode_trailer(t, f.data() + at);
            if (trailer == "v1") {
                // The first version: its 76 bytes alone.
                f[at + 4] = 1;
                sonar::put_le16(f.data() + at + 6, sonar::kTrailerV1Bytes);
                f.resize(at + sonar::kTrailerV1Bytes);
            }
        }
        if (!w.write(t_ns, addr, f.data(), f.size())) {
            std::cerr << "web_test_log: cannot write " << out << "\n";
            return 1;
        }
    }
    return w.close() ? 0 : 1;
}
