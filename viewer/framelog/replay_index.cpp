#include "framelog/replay_index.h"

#include <algorithm>
#include <cmath>

#include "framelog/log_frames.h"

void index_for_replay(log_reader& reader, const std::string& path, std::ostream& log,
                      const char* verb, std::vector<replay_entry>& out) {
    out.clear();
    uint64_t bad = 0;
    uint64_t last_time = 0, odd_gaps = 0;
    std::size_t worst_at = 0;
    double worst_gap_s = 0;
    for (;;) {
        log_record r;
        std::string why;
        const log_reader::status s = reader.next(&r, &why);
        if (s == log_reader::status::end) break;
        if (s == log_reader::status::truncated || s == log_reader::status::error) {
            log << path << ": " << why << "; " << verb << " the " << out.size() << " frames before it"
                << std::endl;
            break;
        }
        log_frame f;
        if (s == log_reader::status::bad_record ||
            !decode_log_frame(r.payload, r.len, r.time_ns, &f, &why)) {
            if (s != log_reader::status::bad_record)
                why = "record " + std::to_string(r.index + 1) + ": " + why;
            if (++bad <= 10) log << path << ": " << why << " (left out)" << std::endl;
            continue;
        }
        // The replay's own clock: the recorded spacing, but no gap longer than
        // kMaxReplayGapNs and none backwards (a clock that was set meanwhile).
        uint64_t play = 0;
        if (!out.empty()) {
            const uint64_t prev = last_time;
            const bool back = r.time_ns < prev;
            const uint64_t gap = back ? 0 : r.time_ns - prev;
            if (back || gap > kMaxReplayGapNs) {
                const double off = back ? -double(prev - r.time_ns) / 1e9 : double(gap) / 1e9;
                if (odd_gaps++ == 0 || std::fabs(off) > std::fabs(worst_gap_s)) {
                    worst_gap_s = off;
                    worst_at = out.size();
                }
            }
            play = out.back().play_ns + std::min(gap, kMaxReplayGapNs);
        }
        last_time = r.time_ns;
        out.push_back({r.offset, r.index, play});
    }
    if (odd_gaps > 0)
        log << path << ": the recorded times leap or go back between " << odd_gaps
            << " pairs of frames (frames " << worst_at << " and " << worst_at + 1 << ": "
            << worst_gap_s << " s): they are replayed at most 1 s apart" << std::endl;
    if (bad > 10) log << path << ": " << bad << " records are not frames (left out)" << std::endl;
}
