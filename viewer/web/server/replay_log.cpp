/*
 * Hands out the frames of one log by number: open builds the index, read fetches a datagram
 * through it and index_json writes it out as a timeline.
 */
#include "web/replay_log.h"

#include <cstdio>

#include "framelog/log_frames.h"

namespace echoweb {

bool replay_log::open(const std::string& path, std::ostream& log, std::string* err) {
    // Otherwise a frame of the log opened before could be returned under the same number.
    cache_.reset();
    return open_for_replay(reader_, path, log, "serving", index_, err);
}

frame_bytes_ptr replay_log::read(std::size_t i) {
    if (i >= index_.size()) return nullptr;
    // Clients asking for the same frame in turn share one buffer.
    if (cache_ && cached_ == i) return cache_;
    log_record r;
    if (!read_indexed(reader_, index_[i], &r)) return nullptr;
    cache_ = std::make_shared<const std::vector<uint8_t>>(r.payload, r.payload + r.len);
    cached_ = i;
    return cache_;
}

// Needs at least one frame, as a successful open ensures: the duration is the last frame's offset.
std::string replay_log::index_json() const {
    std::string s = "{\"frames\":" + std::to_string(index_.size());
    char buf[48];
    std::snprintf(buf, sizeof buf, ",\"duration_s\":%.3f", offset_ns(index_.size() - 1) * 1e-9);
    s += buf;
    s += ",\"t_ms\":[";
    for (std::size_t i = 0; i < index_.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%.3f", i ? "," : "", offset_ns(i) * 1e-6);
        s += buf;
    }
    s += "]}";
    return s;
}

}  // namespace echoweb
