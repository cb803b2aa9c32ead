#pragma once
// A frame log (the pcap files of sonarlog and echoscope's key l) as echoweb serves
// it: an index of its frames read once, and any frame read back on demand.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "framelog/pcap_log.h"
#include "framelog/replay_index.h"

namespace echoweb {

using frame_bytes_ptr = std::shared_ptr<const std::vector<uint8_t>>;

class replay_log {
public:
    // Reads the index. Records that are not frames are reported on `log` and left
    // out; false with a message naming the file when no frame remains.
    bool open(const std::string& path, std::ostream& log, std::string* err);

    std::size_t frames() const { return index_.size(); }
    // Time of frame i on the replay's clock, from the first frame's 0, in nanoseconds:
    // the recorded spacing, but frames at most kMaxReplayGapNs apart and never backwards.
    uint64_t offset_ns(std::size_t i) const { return index_[i].play_ns; }
    // The datagram of frame i as it was received; null when it cannot be read.
    frame_bytes_ptr read(std::size_t i);
    // {"frames":N,"duration_s":D,"t_ms":[...]}: the slider's timeline.
    std::string index_json() const;

private:
    log_reader reader_;
    std::vector<replay_entry> index_;
    std::size_t cached_ = 0;
    frame_bytes_ptr cache_;
};

}  // namespace echoweb
