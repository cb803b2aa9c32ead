// The replay reader over any file content: the bytes are written to a file of this
// process and opened as SONARRAY_REPLAY would open it; an accepted dump is replayed
// for three frames of 1 to 4 blocks (the first input byte picks the length), so the
// reading position wraps at the end of any file size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/sonar-fuzz-replay-" + std::to_string(getpid()) + ".bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::string error;
    auto source = platform::make_replay_source(path, error);
    std::remove(path.c_str());
    const bool whole_words = size != 0 && size % 4 == 0;
    if (!source) {
        if (whole_words || error.empty()) __builtin_trap();  // refused only for a reason
        return 0;
    }
    if (!whole_words) __builtin_trap();
    const uint32_t blocks = 1 + (data[0] & 3u);
    source->start_cycle(blocks);
    std::vector<uint32_t> block(2500);
    for (int frame = 0; frame < 3; ++frame) {
        source->begin_frame(nullptr, 0);
        for (uint32_t b = 0; b < blocks; ++b) source->read_block(block.data());
    }
    // Word 0 of the first frame is the file's first word, little-endian.
    source->start_cycle(blocks);
    source->begin_frame(nullptr, 0);
    source->read_block(block.data());
    const uint32_t first = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                           uint32_t(data[3]) << 24;
    if (block[0] != first) __builtin_trap();
    return 0;
}
