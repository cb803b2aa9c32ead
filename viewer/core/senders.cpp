/*
 * Picks the one sender whose frames are drawn when several send to the same group, and converts
 * senders to and from text. admit takes a frame's sender and the time, notes it in heard_, and
 * either shows or refuses it; show records the sender on display and when it last sent. A newcomer
 * is shown on trial: if the sender before it is heard again, that one comes back and the newcomer
 * is marked concurrent. others counts the marked ones still heard.
 */
#include "core/senders.h"

#include <algorithm>

#include "sonar/endpoint.h"

std::string sender_text(const sender_id& s) {
    std::string t = std::to_string(s.ip >> 24) + "." + std::to_string((s.ip >> 16) & 255) + "." +
                    std::to_string((s.ip >> 8) & 255) + "." + std::to_string(s.ip & 255);
    if (s.port) t += ":" + std::to_string(s.port);
    return t;
}

bool parse_sender(const std::string& text, sender_id& out, std::string& why) {
    const std::string bad = "\"" + text + "\" is not a sender (A.B.C.D or A.B.C.D:PORT)";
    const std::size_t colon = text.find(':');
    const std::string addr = text.substr(0, colon);
    uint32_t ip = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= addr.size() || addr[i] != '.') { why = bad; return false; }
            ++i;
        }
        const std::size_t start = i;
        uint32_t n = 0;
        // Stopping at three digits keeps n at 999 or less; a fourth digit stays unread and fails
        // the next dot or end check.
        while (i < addr.size() && addr[i] >= '0' && addr[i] <= '9' && i - start < 3)
            n = n * 10 + uint32_t(addr[i++] - '0');
        // Refuses an empty part, a value above 255 and a leading zero: "0" passes, "07" does not.
        if (i == start || n > 255 || (addr[start] == '0' && i - start > 1)) { why = bad; return false; }
        ip = ip << 8 | n;
    }
    if (i != addr.size()) { why = bad; return false; }
    uint16_t port = 0;
    if (colon != std::string::npos && !sonar::parse_port(text.substr(colon + 1), port, why)) {
        why = bad;
        return false;
    }
    // Written only once the whole text has passed, so a failed parse leaves out as it was.
    out.ip = ip;
    out.port = port;
    return true;
}

void sender_choice::show(const sender_id& s, clock::time_point now) {
    shown_ = s;
    have_shown_ = true;
    shown_last_ = now;
}

bool sender_choice::admit(const sender_id& from, clock::time_point now, std::ostream& log,
                          bool* changed) {
    if (changed) *changed = false;
    auto it = std::find_if(heard_.begin(), heard_.end(), [&](const heard& h) { return h.id == from; });
    if (it == heard_.end()) {
        // A busy or hostile group may name many senders: those long silent are forgotten.
        if (heard_.size() >= 64)
            heard_.erase(std::remove_if(heard_.begin(), heard_.end(),
                                        [&](const heard& h) {
                                            return now - h.last >= 3 * kSenderSilence &&
                                                   !(have_shown_ && h.id == shown_);
                                        }),
                         heard_.end());
        heard_.push_back({from, now, false});
        it = heard_.end() - 1;
    }
    // Refused frames count too, which keeps a sender that is still there from being forgotten.
    it->last = now;
    if (fixed_) {
        // A fixed port of 0 accepts any port at that address.
        const bool match = from.ip == fixed_id_.ip && (fixed_id_.port == 0 || from.port == fixed_id_.port);
        if (match) {
            if (changed && have_shown_ && !(from == shown_)) *changed = true;
            show(from, now);
        } else if (!it->concurrent) {
            it->concurrent = true;
            log << "Another sender on the group: " << sender_text(from) << " (showing "
                << sender_text(fixed_id_) << " as --source asks): its frames are not drawn"
                << std::endl;
        }
        return match;
    }
    if (!have_shown_ || from == shown_) {
        show(from, now);
        return true;
    }
    // The trial ends when the shown sender itself falls silent; the return of the previous one is
    // then an ordinary takeover.
    if (provisional_ && now - shown_last_ >= kSenderSilence) provisional_ = false;
    if (provisional_ && from == previous_) {
        // The sender shown before is still there: two boards send. It stays shown.
        auto other = std::find_if(heard_.begin(), heard_.end(), [&](const heard& h) { return h.id == shown_; });
        if (other != heard_.end()) other->concurrent = true;
        log << "Another sender on the group: " << sender_text(shown_) << " (showing "
            << sender_text(from) << "; --source ADDR chooses): its frames are not drawn"
            << std::endl;
        provisional_ = false;
        if (changed) *changed = true;
        show(from, now);
        return true;
    }
    const bool silent = now - shown_last_ >= kSenderSilence;
    if (it->concurrent && !silent) return false;
    if (it->concurrent)
        log << "Showing " << sender_text(from) << " now: " << sender_text(shown_)
            << " has been silent" << std::endl;
    // A new sender: a restarted board, or a second one (then the one shown comes back).
    provisional_ = !it->concurrent && !silent;
    // Saved before show overwrites shown_.
    previous_ = shown_;
    it->concurrent = false;
    if (changed) *changed = true;
    show(from, now);
    return true;
}

std::size_t sender_choice::others(clock::time_point now) const {
    std::size_t n = 0;
    for (const heard& h : heard_)
        if (h.concurrent && !(have_shown_ && h.id == shown_) && now - h.last < 3 * kSenderSilence) ++n;
    return n;
}
