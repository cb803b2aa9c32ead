#include "framelog/log_frames.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

}  // namespace

bool read_trailer(const uint8_t* frame, std::size_t len, const frame_header& h, trailer_fields* t) {
    return sonar::decode_trailer(frame, len, frame_bytes(h), t);
}

bool decode_log_frame(const uint8_t* payload, std::size_t len, uint64_t time_ns, log_frame* f,
                      std::string* why) {
    frame_header h;
    switch (check_frame(payload, len, &h)) {
        case frame_fit::ok: break;
        case frame_fit::no_header:
            if (why) *why = "not a frame: " + std::to_string(len) + " bytes, shorter than a header";
            return false;
        case frame_fit::empty_image:
            if (why) *why = "not a frame: its header announces an empty image";
            return false;
        case frame_fit::short_image:
            if (why)
                *why = "not a frame: " + std::to_string(len) + " bytes, its header announces " +
                       std::to_string(frame_bytes(h));
            return false;
    }
    f->time_ns = time_ns;
    f->header = h;
    f->has_trailer = read_trailer(payload, len, h, &f->trailer);
    if (!f->has_trailer) f->trailer = trailer_fields{};
    return true;
}

void log_summary::add(const log_frame& f) {
    if (frames_ == 0) first_ns_ = f.time_ns;
    last_ns_ = f.time_ns;
    ++frames_;
    bool found = false;
    for (geometry& g : geometries_) {
        // Bitwise comparison of fi0, so that a NaN angle forms one geometry.
        if (g.height == f.header.height && g.width == f.header.width &&
            std::memcmp(&g.fi0, &f.header.fi0, sizeof g.fi0) == 0) {
            ++g.frames;
            found = true;
            break;
        }
    }
    if (!found) geometries_.push_back({f.header.height, f.header.width, f.header.fi0, 1});
    if (f.has_trailer) {
        ++with_trailer_;
        const uint64_t s = f.trailer.sequence;
        if (have_seq_) {
            if (s > last_seq_)
                lost_ += s - last_seq_ - 1;
            else if (s < last_seq_)
                ++went_back_;
        }
        have_seq_ = true;
        last_seq_ = s;
    }
}

void log_summary::print(std::ostream& out, const std::string& path) const {
    out << "log: " << path << "\n";
    out << "frames: " << frames_ << "\n";
    if (frames_ == 0) return;
    const std::time_t sec = static_cast<std::time_t>(first_ns_ / 1000000000u);
    std::tm tm;
#ifdef _WIN32
    gmtime_s(&tm, &sec);
#else
    gmtime_r(&sec, &tm);
#endif
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    out << format("start: %s.%06u UTC\n", when, unsigned(first_ns_ % 1000000000u / 1000u));
    const double duration = double(last_ns_ - first_ns_) / 1e9;
    out << format("duration: %.3f s\n", duration);
    for (const geometry& g : geometries_)
        out << format("geometry: %u x %u, fi0 %.6g deg: %llu frames\n", unsigned(g.height),
                      unsigned(g.width), double(g.fi0), static_cast<unsigned long long>(g.frames));
    if (with_trailer_ == 0) {
        out << "lost: unknown (no trailer)\n";
    } else {
        std::string line = format("lost: %llu", static_cast<unsigned long long>(lost_));
        if (with_trailer_ < frames_)
            line += format(" (%llu frames without trailer)",
                           static_cast<unsigned long long>(frames_ - with_trailer_));
        if (went_back_)
            line += format(" (sequence went back %llu times)",
                           static_cast<unsigned long long>(went_back_));
        out << line << "\n";
    }
    const double rate = duration > 0 ? double(frames_ - 1) / duration : 0.0;
    out << format("mean rate: %.2f frames/s\n", rate);
}

const char* csv_columns() { return "time_s,sequence,row,bin,value,range_m,angle_deg"; }

std::string csv_line(const log_frame& f, uint64_t t0_ns) {
    const double t = f.time_ns >= t0_ns ? double(f.time_ns - t0_ns) / 1e9
                                        : -double(t0_ns - f.time_ns) / 1e9;
    std::string line = format("%.6f,", t);
    if (f.has_trailer) line += format("%llu", static_cast<unsigned long long>(f.trailer.sequence));
    line += format(",%u,%u,%lu,", unsigned(f.header.max_row), unsigned(f.header.max_col),
                   static_cast<unsigned long>(f.header.max_val));
    if (f.has_trailer) {
        // A value that rounds to zero is written without a sign ("0.000", not "-0.000").
        double range = f.trailer.range_of_bin(f.header.max_col);
        double angle = f.trailer.angle_of_row(f.header.max_row);
        if (std::fabs(range) < 0.00005) range = 0.0;
        if (std::fabs(angle) < 0.0005) angle = 0.0;
        line += format("%.4f,%.3f", range, angle);
    } else {
        line += ",";
    }
    return line;
}
