// A sequence of datagrams mixed with trackbar moves (Crop rebuilds the maps, Flip
// changes the camera state), through the viewer's frame processing in the order the
// frame loop and the key poll would run them. Each datagram lies in a buffer of
// exactly its length.
//
// Input: a series of records. Record byte 0 selects:
//   0..191   a datagram of the next (byte0 x 256 + byte1) % 65536 bytes after two
//            length bytes (cut at the end of the input)
//   192..223 Crop moved to the next byte x 2 (0..510, the trackbar's 0..500 and beyond)
//   224..247 Flip moved to the next byte % 6 (0..4 and one position beyond)
//   248..251 key g: the overlay off or on again (it starts on, as in the programs)
//   252..255 the next datagram comes from another sender (the next byte names it),
//            after a seek when the op is odd
// The pointer stands where the next byte after each datagram puts it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <vector>

#include "core/frame_header.h"
#include "core/viewer.h"

namespace {

class null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static null_buffer sink;
    static std::ostream log(&sink);
    // A fresh state per input: the sequence alone decides what the viewer saw.
    viewer_state state;
    state.overlay_on = true;
    frame_origin from;
    std::size_t i = 0;
    int records = 0;
    auto now = drop_reporter::clock::time_point() + std::chrono::hours(1);
    while (i < size && records++ < 64) {
        const uint8_t op = data[i++];
        if (op < 192) {
            if (size - i < 2) break;
            std::size_t len = (std::size_t(data[i]) << 8 | data[i + 1]) % 65536;
            i += 2;
            if (len > size - i) len = size - i;
            const std::vector<uint8_t> datagram(data + i, data + i + len);
            i += len;
            now += std::chrono::milliseconds(33);
            process_frame(state, from, datagram.data(), datagram.size(), nullptr, log, now);
            from.after_seek = false;
            if (i < size) {
                const uint8_t p = data[i++];
                state.pointer_valid = p != 0;
                state.pointer = cv::Point((p & 15) * kSectorCols / 15, (p >> 4) * kSectorRows / 15);
            }
        } else if (op >= 248 && op < 252) {
            state.overlay_on = !state.overlay_on;
        } else if (i < size) {
            const uint8_t v = data[i++];
            if (op < 224) {
                on_crop_trackbar(int(v) * 2, &state);
            } else if (op < 248) {
                on_flip_trackbar(v % 6, &state);
            } else {
                from.src_ip = 0x7f000000u | v;
                from.src_port = uint16_t(40000 + (v & 3));
                from.after_seek = (op & 1) != 0;
            }
        }
    }
    return 0;
}
