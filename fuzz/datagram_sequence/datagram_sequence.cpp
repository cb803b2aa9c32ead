// A sequence of datagrams mixed with trackbar moves (Crop rebuilds the maps, Flip
// changes the camera state), through the viewer's frame processing in the order the
// frame loop and the key poll would run them. Each datagram lies in a buffer of
// exactly its length.
//
// Input: a series of records. Record byte 0 selects:
//   0..191   a datagram of the next (byte0 x 256 + byte1) % 65536 bytes after two
//            length bytes (cut at the end of the input)
//   192..223 Crop moved to the next byte x 2 (0..510, the trackbar's 0..500 and beyond)
//   224..255 Flip moved to the next byte % 6 (0..4 and one position beyond)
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
    std::size_t i = 0;
    int records = 0;
    while (i < size && records++ < 64) {
        const uint8_t op = data[i++];
        if (op < 192) {
            if (size - i < 2) break;
            std::size_t len = (std::size_t(data[i]) << 8 | data[i + 1]) % 65536;
            i += 2;
            if (len > size - i) len = size - i;
            const std::vector<uint8_t> datagram(data + i, data + i + len);
            i += len;
            process_frame(state, datagram.data(), datagram.size(), nullptr, log);
        } else if (i < size) {
            const uint8_t v = data[i++];
            if (op < 224)
                on_crop_trackbar(int(v) * 2, &state);
            else
                on_flip_trackbar(v % 6, &state);
        }
    }
    return 0;
}
