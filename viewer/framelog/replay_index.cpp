/*
 * Builds the list that lets a viewer play a frame log at a steady pace and jump to any of its
 * frames. open_for_replay opens the reader and passes it to index_for_replay, which scans the log
 * once and stores each frame's place in the file with its play time. read_indexed later takes one
 * such entry and seeks the same reader back to its record.
 */
#include "framelog/replay_index.h"

#include <algorithm>
#include <cmath>

#include "framelog/log_scan.h"

void index_for_replay(log_reader& reader, const std::string& path, std::ostream& log,
                      const char* verb, std::vector<replay_entry>& out) {
    out.clear();
    uint64_t bad = 0;
    uint64_t last_time = 0, odd_gaps = 0;
    std::size_t worst_at = 0;
    double worst_gap_s = 0;
    std::string end_why;
    const log_reader::status end = scan_log_frames(
        reader,
        [&](const log_record& r, const log_frame&) {
            // The replay's own clock: the recorded spacing, but no gap longer than
            // kMaxReplayGapNs and none backwards (a clock that was set meanwhile).
            uint64_t play = 0;
            if (!out.empty()) {
                // Measured from the last recorded time, not from the play time, so one leap
                // shortens one gap only: with a 1 s limit, records at 0, 5 and 5.2 s play at 0, 1
                // and 1.2 s.
                const uint64_t prev = last_time;
                const bool back = r.time_ns < prev;
                // The times are unsigned, so a step back has to be caught before the subtraction,
                // which would wrap to a huge gap.
                const uint64_t gap = back ? 0 : r.time_ns - prev;
                if (back || gap > kMaxReplayGapNs) {
                    const double off = back ? -double(prev - r.time_ns) / 1e9 : double(gap) / 1e9;
                    if (odd_gaps++ == 0 || std::fabs(off) > std::fabs(worst_gap_s)) {
                        worst_gap_s = off;
                        // Taken before the push, this is the earlier frame's number counted from
                        // 1: with 4 entries held, the report names frames 4 and 5.
                        worst_at = out.size();
                    }
                }
                play = out.back().play_ns + std::min(gap, kMaxReplayGapNs);
            }
            last_time = r.time_ns;
            out.push_back({r.offset, r.index, play});
            return true;
        },
        [&](const std::string& why) {
            if (++bad <= 10) log << path << ": " << why << " (left out)" << std::endl;
        },
        &end_why);
    if (end != log_reader::status::end)
        log << path << ": " << end_why << "; " << verb << " the " << out.size() << " frames before it"
            << std::endl;
    if (odd_gaps > 0)
        log << path << ": the recorded times leap or go back between " << odd_gaps
            << " pairs of frames (frames " << worst_at << " and " << worst_at + 1 << ": "
            << worst_gap_s << " s): they are replayed at most 1 s apart" << std::endl;
    if (bad > 10) log << path << ": " << bad << " records are not frames (left out)" << std::endl;
}

bool open_for_replay(log_reader& reader, const std::string& path, std::ostream& log,
                     const char* verb, std::vector<replay_entry>& out, std::string* err) {
    out.clear();
    if (!reader.open(path, err)) return false;
    index_for_replay(reader, path, log, verb, out);
    // A log that breaks off midway still opens, as long as one frame came before the break.
    if (out.empty()) {
        if (err) *err = path + ": no frames to replay";
        return false;
    }
    return true;
}

bool read_indexed(log_reader& reader, const replay_entry& e, log_record* r) {
    return reader.seek(e.offset, e.record) && reader.next(r, nullptr) == log_reader::status::record;
}
