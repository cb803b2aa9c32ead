// receiver_cases_json: writes to stdout, as JSON, what the C++ receivers make of
// the shared trailer case table (tests/protocol/trailer_cases.h) and of streams of
// sequence numbers, for decoder_test.mjs to hold echoweb's decoder against.
//   trailers   each case's datagram (hex), the table's reason and the verdict of
//              sonar::read_checked_trailer; a bare frame, a cut trailer and
//              either side of each tolerance besides
//   sequences  numbers (decimal strings, 64-bit) and "break" for break_run(), with
//              sonar::sequence_count's counters after every step
//   peaks      headers and sonar::peak_in_image
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "sonar/sequence_count.h"
#include "sonar/trailer_check.h"
#include "trailer_cases.h"

namespace {

// Escapes only the quote and the backslash, so text passed in must hold no control character: JSON
// does not allow a raw newline inside a string.
std::string quoted(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        o += c;
    }
    return o + "\"";
}

std::string hex(const std::vector<uint8_t>& d) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(d.size() * 2);
    for (uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Builds the JSON object for one datagram. The "table" key is written only for cases of the shared
// table, where null means that the table gives no reason; the other entries leave the key out and
// carry the C++ verdict alone.
std::string trailer_entry(const std::string& name, const std::vector<uint8_t>& d, const char* table_why,
                          bool in_table) {
    // The header is read with no length passed, so d must hold at least a whole header.
    const sonar::packet_header_t h = sonar::read_header(d.data());
    // Stays null, and so becomes JSON null, unless the call below sets a reason.
    const char* why = nullptr;
    const sonar::trailer_state st = sonar::read_checked_trailer(d.data(), d.size(), h, nullptr, &why);
    const char* state = st == sonar::trailer_state::none    ? "none"
                        : st == sonar::trailer_state::valid ? "valid"
                                                            : "ignored";
    std::string e = "{\"name\":" + quoted(name) + ",\"datagram\":\"" + hex(d) + "\"";
    if (in_table) e += std::string(",\"table\":") + (table_why ? quoted(table_why) : "null");
    e += std::string(",\"state\":\"") + state + "\",\"why\":" + (why ? quoted(why) : "null") + "}";
    return e;
}

struct stream {
    std::string name;
    // Kept as decimal text because a JavaScript number is exact only up to 2^53, while the streams
    // reach 2^64 - 1.
    std::vector<std::string> steps;  // a number, or "break"
};

// Feeds the whole stream to one counter and writes a row of five counts after each step, in the
// order lost, late, repeated, restarts, strays. A "break" gets a row too, so row k belongs to step
// k and the step where two decoders part can be found.
std::string sequence_entry(const stream& s) {
    sonar::sequence_count c;
    std::string e = "{\"name\":" + quoted(s.name) + ",\"steps\":[";
    std::string counts = "],\"counts\":[";
    for (std::size_t k = 0; k < s.steps.size(); ++k) {
        if (s.steps[k] == "break")
            c.break_run();
        else
            c.add(std::stoull(s.steps[k]));
        e += (k ? "," : "") + quoted(s.steps[k]);
        counts += std::string(k ? "," : "") + "[" + std::to_string(c.lost()) + "," + std::to_string(c.late()) +
                  "," + std::to_string(c.repeated()) + "," + std::to_string(c.restarts()) + "," +
                  std::to_string(c.strays()) + "]";
    }
    return e + counts + "]}";
}

stream numbers(const std::string& name, std::initializer_list<uint64_t> v) {
    stream s{name, {}};
    for (uint64_t x : v) s.steps.push_back(std::to_string(x));
    return s;
}

// A long stream of what networks and programs do to the numbers: losses, swaps,
// repeats, strays, restarts, seeks, wide gaps, from a fixed seed.
stream rough_stream() {
    stream s{"a rough stream", {}};
    // seq is the next number to send, so seq - 1 is the last one taken from it. x is the
    // generator's state and must not start at zero, since shifts and xors would keep it there.
    uint64_t x = 0x9e3779b97f4a7c15ull, seq = 1000;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int k = 0; k < 6000; ++k) {
        // r runs from 0 to 999, so the width of each band below is its share in thousandths: 700
        // in order, 100 after a loss, 70 late.
        const uint64_t r = next() % 1000;
        if (r < 700) {
            s.steps.push_back(std::to_string(seq++));
        } else if (r < 800) {
            seq += 1 + next() % 5;  // a few lost
            s.steps.push_back(std::to_string(seq++));
        } else if (r < 870) {
            // back is 2 to 71, which puts the number 1 to 70 behind the last one. Near the start
            // of a sequence it is held at 0, as the unsigned subtraction would wrap. seq itself
            // does not move.
            const uint64_t back = 2 + next() % 70;  // late, or too late
            s.steps.push_back(std::to_string(seq >= back ? seq - back : 0));
        } else if (r < 900) {
            s.steps.push_back(std::to_string(seq - 1));  // repeated
        } else if (r < 930) {
            s.steps.push_back(std::to_string(next()));  // a stray
        } else if (r < 945) {
            // Unlike a stray, the draw replaces seq, so the numbers go on from it. About one in
            // three lands anywhere in 64 bits, the others below 5000.
            seq = next() % 3 == 0 ? next() : next() % 5000;  // a restart
            s.steps.push_back(std::to_string(seq++));
        } else if (r < 960) {
            s.steps.push_back("break");
            seq += next() % 20000;
        } else if (r < 975) {
            // The step from the last number is one more than what is added, 9991 to 10010, and so
            // falls on both sides of the 10001 that a stream in main() names as the limit.
            seq += 9990 + next() % 20;  // around the widest gap
            s.steps.push_back(std::to_string(seq++));
        } else if (r < 990) {
            seq += 50 + next() % 30;  // around the late window
            s.steps.push_back(std::to_string(seq++));
        } else {
            s.steps.push_back(std::to_string(UINT64_MAX - next() % 3));  // the top of the range
        }
    }
    return s;
}

}  // namespace

int main() {
    std::string out = "{\"trailers\":[";
    const auto& cases = trailer_cases::cases();
    for (std::size_t k = 0; k < cases.size(); ++k) {
        trailer_cases::frame_fields f;
        cases[k].change(f);
        out += (k ? "," : "") + trailer_entry(cases[k].name, trailer_cases::datagram(f), cases[k].why, true);
    }
    {
        trailer_cases::frame_fields f;
        std::vector<uint8_t> d = trailer_cases::datagram(f);
        // The header and 25 x 1000 image bytes, copied before pop_back() below cuts the trailer
        // short by one byte.
        std::vector<uint8_t> bare(d.begin(), d.begin() + sonar::kHeaderBytes + 25 * 1000);
        out += "," + trailer_entry("a bare frame", bare, nullptr, false);
        d.pop_back();
        out += "," + trailer_entry("a trailer longer than the datagram", d, nullptr, false);
    }
    // Either side of each tolerance and limit, where a reader that rounds or compares
    // differently parts from the others.
    using F = trailer_cases::frame_fields&;
    const std::vector<std::pair<const char*, std::function<void(F)>>> edges = {
        {"bin_m 0.09 % off", [](F f) { f.t.bin_m *= 1.0009f; }},
        {"bin_m 0.11 % off", [](F f) { f.t.bin_m *= 1.0011f; }},
        {"angle0_deg 0.0009 off", [](F f) { f.t.angle0_deg += 0.0009f; }},
        {"angle0_deg 0.0011 off", [](F f) { f.t.angle0_deg += 0.0011f; }},
        {"angle_step_deg 0.0009 off", [](F f) { f.t.angle_step_deg += 0.0009f; }},
        {"angle_step_deg 0.0011 off", [](F f) { f.t.angle_step_deg += 0.0011f; }},
        {"range0_m at the limit", [](F f) { f.t.range0_m = -10000.0f; }},
        {"the far end past the limit",
         [](F f) {
             // The start is inside the limit of 10000, but 1000 bins of 1 m put the far end near
             // 10999 m.
             f.t.range0_m = 9999.0f;
             f.t.bin_m = 1.0f;
         }},
        {"pcm_length for one bin more", [](F f) { f.t.pcm_length = 2002; }},
        {"pcm_length / env_sf rounded down", [](F f) { f.t.pcm_length = 2001; }},
        {"version 2 of 83 bytes", [](F f) { f.trailer_bytes = 83; }},
        {"levels equal", [](F f) { f.t.minval = f.t.maxval = 100; }},
        {"decibel span NaN",
         [](F f) {
             // With log_db NaN every ordered comparison is false, so a check written as "refuse if
             // too small" would let it through.
             f.t.conversion = sonar::frame_conversion::decibel;
             f.t.log_db = NAN;
         }},
        {"decibel span 60", [](F f) {
             f.t.conversion = sonar::frame_conversion::decibel;
             f.t.log_db = 60.0f;
         }},
    };
    for (const auto& [name, change] : edges) {
        trailer_cases::frame_fields f;
        change(f);
        out += "," + trailer_entry(name, trailer_cases::datagram(f), nullptr, false);
    }
    out += "],\"sequences\":[";
    // 2^63 is one past the largest signed 64-bit value, so a reader that takes the numbers as
    // signed would see it as negative.
    const uint64_t big = uint64_t(1) << 63;
    const std::vector<stream> streams = {
        numbers("in order", {0, 1, 2, 3}),
        numbers("one swapped pair", {0, 1, 3, 2, 4}),
        numbers("two lost, one comes late", {5, 6, 9, 8, 10}),
        numbers("a repeated number", {5, 6, 6, 7}),
        numbers("one stray number far ahead", {10, 11, big, 12, 13}),
        numbers("one stray number far back", {1000, 1001, 3, 1002, 1003}),
        numbers("a restarted program", {500, 501, 0, 1, 3}),
        numbers("late beyond the window is a new sequence", {100, 101, 102, 30, 31}),
        numbers("a gap at the limit is lost", {0, 10001}),
        numbers("a gap beyond it is a new sequence", {0, 10002}),
        numbers("a wide gap, then a frame of it late", {0, 70, 69, 71}),
        {"a seek is no loss", {"0", "1", "2", "break", "900", "901", "903", "break", "10", "11"}},
        rough_stream(),
    };
    for (std::size_t k = 0; k < streams.size(); ++k) out += (k ? "," : "") + sequence_entry(streams[k]);
    out += "],\"peaks\":[";
    struct peak {
        uint32_t max_val;
        uint16_t max_row, max_col;
    };
    // The last pixel inside, one past it in row and then in column, a zero max_val with a position
    // far outside, and the largest 16-bit position.
    const peak peaks[] = {{1, 24, 999}, {1, 25, 0}, {1, 0, 1000}, {0, 60000, 60000}, {7, 65535, 65535}};
    bool first = true;
    for (const peak& p : peaks) {
        sonar::packet_header_t h;
        h.height = 25;
        h.width = 1000;
        h.max_val = p.max_val;
        h.max_row = p.max_row;
        h.max_col = p.max_col;
        out += std::string(first ? "" : ",") + "{\"height\":25,\"width\":1000,\"max_val\":" +
               std::to_string(p.max_val) + ",\"max_row\":" + std::to_string(p.max_row) + ",\"max_col\":" +
               std::to_string(p.max_col) + ",\"inside\":" + (sonar::peak_in_image(h) ? "true" : "false") + "}";
        first = false;
    }
    out += "]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    // stdout is buffered, so a failed write may show only at the flush; exit code 1 then tells the
    // caller not to rely on the JSON.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
