#pragma once
// What a frame log says about its frames: the trailer of each frame (when it has
// one), the summary `sonarlog info` prints and the lines `sonarlog csv` writes.
// tools/python/sonarlog.py prints the same summary and the same lines.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/frame_header.h"
#include "sonar/sequence_count.h"
#include "sonar/trailer.h"

// The frame trailer as "sonar/trailer.h" decodes it.
using trailer_fields = sonar::frame_trailer;

// Reads the trailer of a frame of len bytes whose header is h: true when one
// follows the image (magic "SNRT", a length of at least 76 that fits).
bool read_trailer(const uint8_t* frame, std::size_t len, const frame_header& h, trailer_fields* t);

// One frame of a log as the tools see it. A trailer that disagrees with the header
// (sonar/trailer_check.h) is ignored: has_trailer false, trailer_ignored the reason.
struct log_frame {
    uint64_t time_ns = 0;
    frame_header header;
    bool has_trailer = false;
    trailer_fields trailer;
    const char* trailer_ignored = nullptr;
    uint32_t src_ip = 0;  // the sender, host byte order (set by the caller)
    uint16_t src_port = 0;
};

// Decodes a record's payload; false with the reason when it is not a frame.
bool decode_log_frame(const uint8_t* payload, std::size_t len, uint64_t time_ns, log_frame* f,
                      std::string* why);

// The summary of `sonarlog info`: frames, start, duration (from the earliest time
// to the latest), geometries with their frame counts, frames lost by the trailers'
// sequence numbers per sender (sonar/sequence_count.h), trailers ignored, steps of
// the clock back or over a second ahead, mean rate.
class log_summary {
public:
    void add(const log_frame& f);
    void print(std::ostream& out, const std::string& path) const;
    uint64_t frames() const { return frames_; }

private:
    struct geometry {
        uint16_t height, width;
        float fi0;
        uint64_t frames;
    };
    struct sender {
        uint32_t ip;
        uint16_t port;
        uint64_t frames = 0, with_trailer = 0;
        sonar::sequence_count seq;
    };
    uint64_t frames_ = 0;
    uint64_t first_ns_ = 0, last_ns_ = 0, min_ns_ = 0, max_ns_ = 0;
    std::vector<geometry> geometries_;
    std::vector<sender> senders_;
    uint64_t with_trailer_ = 0;
    uint64_t ignored_ = 0;
    uint64_t first_ignored_frame_ = 0;
    const char* first_ignored_why_ = nullptr;
    uint64_t back_steps_ = 0, leaps_ = 0;
    uint64_t largest_back_ns_ = 0, largest_leap_ns_ = 0;
};

// `sonarlog csv`: the column line, then one line per frame; time in seconds from t0_ns.
const char* csv_columns();
std::string csv_line(const log_frame& f, uint64_t t0_ns);
