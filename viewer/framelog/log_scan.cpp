/*
 * Walks a log record by record, passing decoded frames to each and the reason for any other record
 * to not_frame, then carries on; a truncated file or read error stops it.
 */
#include "framelog/log_scan.h"

log_reader::status scan_log_frames(
    log_reader& in, const std::function<bool(const log_record&, const log_frame&)>& each,
    const std::function<void(const std::string&)>& not_frame, std::string* end_why) {
    for (;;) {
        log_record r;
        std::string why;
        const log_reader::status s = in.next(&r, &why);
        if (s == log_reader::status::end) return s;
        if (s == log_reader::status::truncated || s == log_reader::status::error) {
            *end_why = why;
            return s;
        }
        log_frame f;
        if (s == log_reader::status::bad_record ||
            !decode_log_frame(r.payload, r.len, r.time_ns, &f, &why)) {
            // The reader's own reason already names the record; only a decoding failure needs the
            // number added.
            if (s != log_reader::status::bad_record)
                why = "record " + std::to_string(r.index + 1) + ": " + why;
            not_frame(why);
            continue;
        }
        f.src_ip = r.addr.src_ip;
        f.src_port = r.addr.src_port;
        if (!each(r, f)) return log_reader::status::end;
    }
}
