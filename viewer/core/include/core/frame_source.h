#pragma once
// Where the viewer's frame loop takes its frames from: the group (live), or a
// frame log (replay). One call per pass of the loop.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

class frame_socket;

// Where a datagram came from and when it arrived; host byte order.
struct frame_origin {
    uint64_t time_ns = 0;  // reception, nanoseconds since the Unix epoch
    uint32_t src_ip = 0, dst_ip = 0;
    uint16_t src_port = 0, dst_port = 0;
    // The frame does not follow the one before it (a replay's seek, step or start):
    // the gap between their sequence numbers is no loss.
    bool after_seek = false;
};

class frame_source {
public:
    enum class status {
        frame,   // *len bytes of a datagram are in buf
        idle,    // nothing to show now (a paused replay, or the next frame is not due)
        end,     // no more frames
        failed,  // the receive failed; last_socket_error() says why
    };
    virtual ~frame_source() = default;
    virtual status next(uint8_t* buf, std::size_t cap, std::size_t* len, frame_origin* from) = 0;
    // A key code from the window (waitKeyEx); true when the source acted on it.
    virtual bool key(int code) {
        (void)code;
        return false;
    }
};

// A frame log being replayed: a frame source, and what the window shows of it
// (the trackbar Time, the readout).
class replay_source : public frame_source {
public:
    virtual std::size_t frames() const = 0;
    virtual double duration_s() const = 0;
    virtual double position_s() const = 0;  // of the frame shown last, from the first
    virtual void go_to(double seconds) = 0;
    virtual std::string readout() const = 0;
};

// The viewer's own frame log (key l): started and stopped by toggle, fed every frame.
class frame_recorder {
public:
    virtual ~frame_recorder() = default;
    virtual bool toggle(std::ostream& log) = 0;
    virtual void add(const frame_origin& from, const uint8_t* frame, std::size_t len,
                     std::ostream& log) = 0;
    virtual void stop(std::ostream& log) = 0;
    virtual bool recording() const = 0;
};

// The live source: one datagram from the viewer's socket per call.
class socket_frame_source : public frame_source {
public:
    socket_frame_source(frame_socket& sock, uint32_t group_ip, uint16_t port)
        : sock_(sock), group_ip_(group_ip), port_(port) {}
    status next(uint8_t* buf, std::size_t cap, std::size_t* len, frame_origin* from) override;

private:
    frame_socket& sock_;
    uint32_t group_ip_;
    uint16_t port_;
};
