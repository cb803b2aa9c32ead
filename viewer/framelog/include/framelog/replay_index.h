#pragma once
// The frames of a log as a replay reads them: an index built once, with every
// frame's place in the file and its time on the replay's own clock.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "framelog/pcap_log.h"

// The longest a replay waits between two frames: a log whose clock leaps ahead
// (or goes back) is replayed with its frames at most this far apart.
constexpr uint64_t kMaxReplayGapNs = 1000000000u;

struct replay_entry {
    long offset;       // where the frame's record starts (log_reader::seek)
    uint64_t record;   // its number among the file's records
    uint64_t play_ns;  // on the replay's clock, from the first frame's 0: the recorded
                       // spacing, but no gap above kMaxReplayGapNs and none backwards
};

// Reads every record of the log `reader` has open into `out`. What is not a frame is
// left out and said on `log` ("PATH: record N: why (left out)", the first ten, then
// how many in all); a damaged end is said as "PATH: why; VERB the N frames before it";
// recorded times that leap or go back are said once. `out` may end up empty.
void index_for_replay(log_reader& reader, const std::string& path, std::ostream& log,
                      const char* verb, std::vector<replay_entry>& out);

// Opens the log at path in `reader` and indexes it into `out` (index_for_replay, its
// lines on `log`). False, and why in *err, when it cannot be opened or holds no frame
// ("PATH: no frames to replay").
bool open_for_replay(log_reader& reader, const std::string& path, std::ostream& log,
                     const char* verb, std::vector<replay_entry>& out, std::string* err);

// The record of an indexed frame, read again; false when it cannot be.
bool read_indexed(log_reader& reader, const replay_entry& e, log_record* r);
