#pragma once
// Which board's frames the viewer shows when more than one sends to the group. A
// sender is its address and port, so a new sender is also a restarted board (or
// any program that sends from a new socket): its frames are shown at once. When the
// sender shown before it sends again, two are sending: the earlier one stays shown,
// the other is reported once (on the log stream, and counted for the readout) and
// its frames are not drawn, so that two boards do not rebuild each other's maps on
// every frame. Once the shown sender has been silent for kSenderSilence, another
// takes its place. --source ADDR[:PORT] names the board to show instead.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct sender_id {
    uint32_t ip = 0;    // host byte order
    uint16_t port = 0;  // 0: any port (a --source without one)
    bool operator==(const sender_id& o) const { return ip == o.ip && port == o.port; }
};
std::string sender_text(const sender_id& s);

// "A.B.C.D" or "A.B.C.D:PORT"; false with `why` for anything else.
bool parse_sender(const std::string& text, sender_id& out, std::string& why);

constexpr std::chrono::milliseconds kSenderSilence{1000};

class sender_choice {
public:
    using clock = std::chrono::steady_clock;
    // Show only this sender (its port 0: any port of that address).
    void fix(const sender_id& s) {
        fixed_ = true;
        fixed_id_ = s;
    }
    // Whether a frame from `from` is to be shown; a sender heard for the first time
    // is reported on `log`. `changed` is set when the shown sender is another one
    // than before (its sequence numbers are another count).
    bool admit(const sender_id& from, clock::time_point now, std::ostream& log, bool* changed);

    // Senders not shown that sent while another was shown, within the last 3 s.
    std::size_t others(clock::time_point now) const;
    bool has_shown() const { return have_shown_; }
    const sender_id& shown() const { return shown_; }

private:
    bool fixed_ = false;
    sender_id fixed_id_;
    bool have_shown_ = false;
    sender_id shown_;
    clock::time_point shown_last_;
    struct heard {
        sender_id id;
        clock::time_point last;
        bool concurrent = false;  // sends while another is shown
    };
    void show(const sender_id& s, clock::time_point now);
    bool provisional_ = false;  // shown_ took over from previous_, who may come back
    sender_id previous_;
    std::vector<heard> heard_;
};
