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
#include "sonar/trailer.h"

// The frame trailer as "sonar/trailer.h" decodes it.
using trailer_fields = sonar::frame_trailer;

// Reads the trailer of a frame of len bytes whose header is h: true when one
// follows the image (magic "SNRT", a length of at least 76 that fits).
bool read_trailer(const uint8_t* frame, std::size_t len, const frame_header& h, trailer_fields* t);

// One frame of a log as the tools see it.
struct log_frame {
    uint64_t time_ns = 0;
    frame_header header;
    bool has_trailer = false;
    trailer_fields trailer;
};

// Decodes a record's payload; false with the reason when it is not a frame.
bool decode_log_frame(const uint8_t* payload, std::size_t len, uint64_t time_ns, log_frame* f,
                      std::string* why);

// The summary of `sonarlog info`: frames, start, duration, geometries with their
// frame counts, frames lost by the trailer's sequence numbers, mean rate.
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
    uint64_t frames_ = 0;
    uint64_t first_ns_ = 0, last_ns_ = 0;
    std::vector<geometry> geometries_;
    uint64_t with_trailer_ = 0;
    bool have_seq_ = false;
    uint64_t last_seq_ = 0;
    uint64_t lost_ = 0;
    uint64_t went_back_ = 0;
};

// `sonarlog csv`: the column line, then one line per frame; time in seconds from t0_ns.
const char* csv_columns();
std::string csv_line(const log_frame& f, uint64_t t0_ns);
