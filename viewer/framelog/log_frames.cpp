/*
 * Decodes logged datagrams into log_frames, gathers them into a summary and writes them as CSV
 * lines. decode_log_frame leaves the sender to the caller, who sets it before log_summary::add.
 * add must get the frames in file order, because it measures each clock step from the frame
 * before. print only reads the totals that add has gathered, and csv_line works on one frame
 * alone.
 */
#include "framelog/log_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "calendar_text.h"
#include "sonar/trailer_check.h"

namespace {

// The result is cut at 255 characters, so text of unknown length, such as a log's path, goes to
// the stream directly.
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

// On false, f is left untouched; why may be null.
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
    f->trailer = trailer_fields{};
    f->has_trailer = sonar::read_checked_trailer(payload, len, h, &f->trailer,
                                                 &f->trailer_ignored) == sonar::trailer_state::valid;
    // Cleared again, since a refused trailer may already have been decoded into it: without
    // has_trailer the fields hold their defaults.
    if (!f->has_trailer) f->trailer = trailer_fields{};
    return true;
}

void log_summary::add(const log_frame& f) {
    // The times are unsigned, so the backward case is tested first and no subtraction wraps. Times
    // of 5.0, 7.5 and 7.0 s give one leap of 2.5 s and one step back of 0.5 s; a gap of exactly 1
    // s is no leap.
    if (frames_ == 0) {
        first_ns_ = min_ns_ = max_ns_ = f.time_ns;
    } else if (f.time_ns < last_ns_) {
        ++back_steps_;
        largest_back_ns_ = std::max(largest_back_ns_, last_ns_ - f.time_ns);
    } else if (f.time_ns - last_ns_ > 1000000000u) {
        ++leaps_;
        largest_leap_ns_ = std::max(largest_leap_ns_, f.time_ns - last_ns_);
    }
    // Follows the clock back too, so one step back is counted once, not for each frame until the
    // old time is reached.
    last_ns_ = f.time_ns;
    min_ns_ = std::min(min_ns_, f.time_ns);
    max_ns_ = std::max(max_ns_, f.time_ns);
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
    sender* s = nullptr;
    for (sender& x : senders_)
        if (x.ip == f.src_ip && x.port == f.src_port) s = &x;
    if (!s) {
        senders_.emplace_back();
        senders_.back().ip = f.src_ip;
        senders_.back().port = f.src_port;
        // Taken after emplace_back, which may move the whole vector.
        s = &senders_.back();
    }
    ++s->frames;
    if (f.trailer_ignored) {
        if (ignored_++ == 0) {
            // frames_ already includes this frame, so the number counts from 1.
            first_ignored_frame_ = frames_;
            // The pointer alone is kept; the text must live as long as the summary.
            first_ignored_why_ = f.trailer_ignored;
        }
    }
    if (f.has_trailer) {
        ++with_trailer_;
        ++s->with_trailer;
        // Each sender has its own count; a shared one would take the jumps between two senders'
        // numbers for losses.
        s->seq.add(f.trailer.sequence);
    }
}

namespace {

// Late frames, restarts and stray numbers are mentioned only when there are some: 3 lost and 2
// late give "3 (2 frames came late)".
std::string lost_text(const sonar::sequence_count& q) {
    std::string line = format("%llu", static_cast<unsigned long long>(q.lost()));
    if (q.late())
        line += format(" (%llu frames came late)", static_cast<unsigned long long>(q.late()));
    if (q.restarts())
        line += format(" (sequence started anew %llu times)",
                       static_cast<unsigned long long>(q.restarts()));
    if (q.strays())
        line += format(" (%llu stray numbers)", static_cast<unsigned long long>(q.strays()));
    return line;
}

std::string ip_port(uint32_t ip, uint16_t port) {
    return format("%u.%u.%u.%u:%u", ip >> 24, (ip >> 16) & 255u, (ip >> 8) & 255u, ip & 255u,
                  unsigned(port));
}

}  // namespace

void log_summary::print(std::ostream& out, const std::string& path) const {
    out << "log: " << path << "\n";
    out << "frames: " << frames_ << "\n";
    // An empty log has no start time or rate to tell.
    if (frames_ == 0) return;
    const std::string when = calendar_text(static_cast<std::time_t>(first_ns_ / 1000000000u),
                                           "%Y-%m-%d %H:%M:%S", calendar_zone::utc);
    // The fraction is cut, not rounded, to microseconds: 1234567890 ns ends in .234567.
    out << format("start: %s.%06u UTC\n", when.c_str(), unsigned(first_ns_ % 1000000000u / 1000u));
    // From the earliest time to the latest: the span the log covers, whatever order.
    const double duration = double(max_ns_ - min_ns_) / 1e9;
    out << format("duration: %.3f s\n", duration);
    if (back_steps_ || leaps_) {
        std::string line = "clock:";
        if (back_steps_)
            line += format(" went back %llu times (at most %.3f s)",
                           static_cast<unsigned long long>(back_steps_), double(largest_back_ns_) / 1e9);
        if (back_steps_ && leaps_) line += ",";
        if (leaps_)
            line += format(" leapt over 1 s %llu times (at most %.3f s)",
                           static_cast<unsigned long long>(leaps_), double(largest_leap_ns_) / 1e9);
        out << line << "\n";
    }
    for (const geometry& g : geometries_)
        out << format("geometry: %u x %u, fi0 %.6g deg: %llu frames\n", unsigned(g.height),
                      unsigned(g.width), double(g.fi0), static_cast<unsigned long long>(g.frames));
    if (ignored_)
        out << format("trailers ignored: %llu (the first, frame %llu: %s)\n",
                      static_cast<unsigned long long>(ignored_),
                      static_cast<unsigned long long>(first_ignored_frame_), first_ignored_why_);
    // Without a single valid trailer the loss cannot be known, which is not the same as 0.
    if (with_trailer_ == 0) {
        out << "lost: unknown (no trailer)\n";
    } else if (senders_.size() == 1) {
        std::string line = "lost: " + lost_text(senders_[0].seq);
        if (with_trailer_ < frames_)
            line += format(" (%llu frames without trailer)",
                           static_cast<unsigned long long>(frames_ - with_trailer_));
        out << line << "\n";
    } else {
        uint64_t lost = 0;
        for (const sender& x : senders_) lost += x.seq.lost();
        out << format("lost: %llu (%zu senders, each counted alone)\n",
                      static_cast<unsigned long long>(lost), senders_.size());
        for (const sender& x : senders_) {
            std::string line = "sender " + ip_port(x.ip, x.port) +
                               format(": %llu frames, lost ", static_cast<unsigned long long>(x.frames));
            line += x.with_trailer ? lost_text(x.seq) : std::string("unknown (no trailer)");
            out << line << "\n";
        }
    }
    // n frames have n - 1 gaps: 31 frames over 10 s give 3.00. A single frame, or frames of equal
    // times, give 0.00.
    const double rate = duration > 0 ? double(frames_ - 1) / duration : 0.0;
    out << format("mean rate: %.2f frames/s\n", rate);
}

// The order must match the fields csv_line writes.
const char* csv_columns() { return "time_s,sequence,row,bin,value,range_m,angle_deg"; }

std::string csv_line(const log_frame& f, uint64_t t0_ns) {
    // An earlier time is subtracted the other way round and negated, as the unsigned difference
    // would wrap: 4.5 s with t0 at 5 s gives -0.500000.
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
        // The limits are half of the last printed digit: 4 decimals for the range, 3 for the
        // angle.
        if (std::fabs(range) < 0.00005) range = 0.0;
        if (std::fabs(angle) < 0.0005) angle = 0.0;
        line += format("%.4f,%.3f", range, angle);
    } else {
        // With the comma already written, this leaves the last two columns empty and keeps all
        // seven: "0.500000,,12,34,200,,".
        line += ",";
    }
    return line;
}
