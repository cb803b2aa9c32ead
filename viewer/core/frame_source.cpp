/*
 * Turns one blocking socket receive per call into a frame, stamped with the wall-clock time just
 * after the receive returned.
 */
#include "core/frame_source.h"

#include <chrono>

#include "core/frame_socket.h"

frame_source::status socket_frame_source::next(uint8_t* buf, std::size_t cap, std::size_t* len,
                                               frame_origin* from) {
    uint32_t src_ip = 0;
    uint16_t src_port = 0;
    const long n = sock_.receive_from(buf, cap, &src_ip, &src_port);
    // On failure *len and *from stay untouched; an empty datagram (n = 0) still counts as a frame.
    if (n < 0) return status::failed;
    *len = static_cast<std::size_t>(n);
    if (from) {
        // system_clock counts from the Unix epoch (libstdc++, libc++ and MSVC alike).
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        from->time_ns = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
        from->src_ip = src_ip;
        from->src_port = src_port;
        // The destination is what the constructor was given, not read from the datagram.
        from->dst_ip = group_ip_;
        from->dst_port = port_;
    }
    return status::frame;
}
