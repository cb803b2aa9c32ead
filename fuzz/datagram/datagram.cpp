// One datagram, as the viewer receives it, through the frame loop's drawing half:
// header decoding, the fit check, the trailer check, the peak marker, the map
// rebuild on a geometry change, the remap and colouring, the measuring overlay (on,
// as the programs start), the marker. The datagram lies in a buffer of
// exactly its length, so a read beyond it is an AddressSanitizer report.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <vector>

#include "core/frame_header.h"
#include "core/viewer.h"

namespace {

// Drop reports go nowhere.
class null_buffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kRxBufferBytes) return 0;  // more than a datagram can be
    static null_buffer sink;
    static std::ostream log(&sink);
    static viewer_state* state = [] {
        auto* s = new viewer_state();  // the maps are reused, as in the loop
        s->overlay_on = true;
        return s;
    }();
    const std::vector<uint8_t> datagram(data, data + size);
    process_frame(*state, datagram.data(), datagram.size(), nullptr, log);
    return 0;
}
