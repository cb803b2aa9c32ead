#pragma once
// The viewer's own frame logs (key l): one file per start, named by its local start
// time, sonar-YYYYmmdd-HHMMSS.pcap in the working directory beside out.avi. A file
// that exists is never replaced: a second log started within the same second gets
// -2, -3, ... before the extension.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>

#include "core/frame_source.h"
#include "framelog/pcap_log.h"

class session_log : public frame_recorder {
public:
    // The name of the n-th try (from 1) for a log started at t.
    static std::string name_for(std::time_t t, int n);

    // Starts a log (announced on `log`), or stops the running one (announced too).
    // False when a log could not be started.
    bool toggle(std::time_t now, std::ostream& log);
    bool toggle(std::ostream& log) override { return toggle(std::time(nullptr), log); }
    // Adds a frame while a log runs; a write failure stops the log and says so.
    void add(const frame_origin& from, const uint8_t* frame, std::size_t len,
             std::ostream& log) override;
    void stop(std::ostream& log) override;

    bool recording() const override { return writer_.is_open(); }
    const std::string& path() const { return writer_.path(); }

private:
    log_writer writer_;
};
