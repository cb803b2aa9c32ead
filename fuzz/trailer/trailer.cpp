// The trailer checks every receiver applies (sonar/trailer_check.h) and the lost
// count (sonar/sequence_count.h). The input is a datagram; its last 64 bytes, read
// as eight sequence numbers, also go through the count. What the checks promise is
// checked here: a trailer taken as valid has a usable range and angle scale.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sonar/sequence_count.h"
#include "sonar/trailer_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > sonar::kMaxDatagramBytes) return 0;
    const std::vector<uint8_t> d(data, data + size);  // exactly its length
    if (size >= sonar::kHeaderBytes) {
        const sonar::packet_header_t h = sonar::read_header(d.data());
        (void)sonar::peak_in_image(h);
        const std::size_t image = sonar::kHeaderBytes + std::size_t{h.height} * h.width;
        if (image <= size) {
            sonar::frame_trailer t;
            const char* why = nullptr;
            const sonar::trailer_state st = sonar::read_checked_trailer(d.data(), size, h, &t, &why);
            if ((st == sonar::trailer_state::ignored) != (why != nullptr)) std::abort();
            if (st == sonar::trailer_state::valid) {
                const double far = t.range_of_bin(h.width);
                const double last = t.angle_of_row(h.height);
                if (!(t.bin_m > 0.0f) || !std::isfinite(far) || !std::isfinite(last) ||
                    t.env_sf == 0 || t.pcm_length / t.env_sf != h.width)
                    std::abort();
            }
        }
    }
    sonar::sequence_count c;
    uint64_t added = 0;
    for (std::size_t at = size >= 64 ? size - 64 : size; at + 8 <= size; at += 8) {
        uint64_t s = 0;
        for (int b = 0; b < 8; ++b) s |= uint64_t{d[at + std::size_t(b)]} << (8 * b);
        if (s % 7 == 0) c.break_run();
        c.add(s % 100000);
        ++added;
    }
    // No count runs below zero (it would wrap to near 2^64).
    if (c.lost() > (uint64_t(1) << 40) || c.late() > added) std::abort();
    return 0;
}
