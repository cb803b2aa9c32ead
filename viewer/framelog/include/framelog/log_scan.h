#pragma once
// One pass over an open frame log, frame by frame: how sonarlog's summaries and the
// replays' index read a whole log.
#include <functional>
#include <string>

#include "framelog/log_frames.h"
#include "framelog/pcap_log.h"

// Calls each(record, frame) for every record that holds a frame (the frame's sender
// taken from the record; each returns false to stop the pass), and not_frame(why)
// for every other record: the reader's why, or "record N: why" for a datagram that
// is not a frame. Returns how the pass ended: log_reader::status::end (after the
// last record, or where each stopped it), or truncated or error with the reader's
// why in *end_why.
log_reader::status scan_log_frames(
    log_reader& in, const std::function<bool(const log_record&, const log_frame&)>& each,
    const std::function<void(const std::string&)>& not_frame, std::string* end_why);
