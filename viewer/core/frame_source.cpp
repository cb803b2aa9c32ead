#include "core/frame_source.h"

#include <ctime>

#include "core/frame_socket.h"

frame_source::status socket_frame_source::next(uint8_t* buf, std::size_t cap, std::size_t* len,
                                               frame_origin* from) {
    uint32_t src_ip = 0;
    uint16_t src_port = 0;
    const ssize_t n = sock_.receive_from(buf, cap, &src_ip, &src_port);
    if (n < 0) return status::failed;
    *len = static_cast<std::size_t>(n);
    if (from) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        from->time_ns = uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
        from->src_ip = src_ip;
        from->src_port = src_port;
        from->dst_ip = group_ip_;
        from->dst_port = port_;
    }
    return status::frame;
}
