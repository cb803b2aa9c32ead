/*
 * Records frames to a pcap file on demand. toggle picks an unused name and opens the writer, add
 * appends a frame with its addresses, and stop closes the file and reports the count. Both add and
 * stop return at once while nothing is being recorded.
 */
#include "framelog/session_log.h"

#include <cerrno>
#include <cstring>

#include "calendar_text.h"

std::string session_log::name_for(std::time_t t, int n) {
    std::string name = "sonar-" + calendar_text(t, "%Y%m%d-%H%M%S", calendar_zone::local);
    if (n > 1) name += "-" + std::to_string(n);
    return name + ".pcap";
}

bool session_log::toggle(std::time_t now, std::ostream& log) {
    if (recording()) {
        stop(log);
        return true;
    }
    std::string err;
    // Only a name already taken earns another try: a second start within the same second gets
    // "-2", the next "-3". Any other error ends the search.
    for (int n = 1; n <= 100; ++n) {
        const std::string name = name_for(now, n);
        if (writer_.create_new(name, &err)) {
            log << "Frame log started: " << name << std::endl;
            return true;
        }
        if (errno != EEXIST) break;
    }
    log << "Frame log could not be started: " << err << std::endl;
    return false;
}

void session_log::add(const frame_origin& from, const uint8_t* frame, std::size_t len,
                      std::ostream& log) {
    if (!recording()) return;
    datagram_addr a;
    a.src_ip = from.src_ip;
    a.dst_ip = from.dst_ip;
    a.src_port = from.src_port;
    a.dst_port = from.dst_port;
    if (!writer_.write(from.time_ns, a, frame, len)) {
        // Read before stop, whose own file calls could change errno.
        const int e = writer_.error() ? writer_.error() : errno;
        log << "Frame log " << writer_.path() << ": " << std::strerror(e) << "; stopped"
            << std::endl;
        stop(log);
    }
}

void session_log::stop(std::ostream& log) {
    if (!recording()) return;
    const std::string name = writer_.path();
    const uint64_t frames = writer_.records();
    const bool ok = writer_.close();
    log << "Frame log ended: " << name << ", " << frames << " frames"
        << (ok ? "" : " (the file could not be finished)") << std::endl;
}
