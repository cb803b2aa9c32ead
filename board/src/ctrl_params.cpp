#include "src/ctrl_params.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "files/regular_file.h"
#include "hardware/hardware.h"

const char* const kPacketTooLongMessage = "ERROR: ethernet packet too long (64k is maximum)";

namespace {

// The file's text as numbers. `#` starts a comment that runs to the end of its line;
// blanks, tabs, line ends (LF, CR), vertical tabs and form feeds separate numbers.
// Every other byte belongs to a number, so a token such as "30abc", "29.5" for an
// integer field, a byte-order mark or a NUL is text that cannot be read: it is
// reported with its line and refused, never half-taken.
class ValueReader {
public:
    ValueReader(const std::string& text, const char* fname) : text_(text), fname_(fname) {}

    // At the end of the text the field keeps its value; otherwise the token sets
    // the field, or the error and failed().
    void read_int(uint32_t& field, unsigned position, const char* name) {
        if (failed_ || !next_token()) return;
        const std::string& t = token_;
        std::size_t i = 0;
        bool negative = false;
        if (t[0] == '+' || t[0] == '-') negative = t[i++] == '-';
        if (i == t.size()) return fail_unreadable(position, name);
        uint64_t v = 0;
        bool too_big = false;
        for (; i < t.size(); ++i) {
            const char c = t[i];
            if (c < '0' || c > '9') return fail_unreadable(position, name);
            if (!too_big) {
                v = v * 10u + static_cast<uint64_t>(c - '0');
                too_big = v > UINT32_MAX;
            }
        }
        if ((negative && v != 0) || too_big)
            return fail(position, name, "a whole number from 0 to 4294967295");
        field = static_cast<uint32_t>(v);
    }

    // Decimal floating point ("-50", "2.5e-3", "inf", "nan"); one that overflows
    // single precision is refused (the range checks see infinities and NaNs).
    void read_float(float& field, unsigned position, const char* name) {
        if (failed_ || !next_token()) return;
        const std::string& t = token_;
        for (char c : t)
            if (c == 'x' || c == 'X' || c == '\0') return fail_unreadable(position, name);
        char* end = nullptr;
        errno = 0;
        const float v = std::strtof(t.c_str(), &end);
        if (end != t.c_str() + t.size()) return fail_unreadable(position, name);
        if (errno == ERANGE && std::isinf(v))
            return fail(position, name, "a number within single precision (about 3.4e38)");
        field = v;
    }

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }

private:
    // The next token and the line it starts on; false at the end of the text.
    bool next_token() {
        for (;;) {
            while (pos_ < text_.size() && is_separator(text_[pos_])) {
                if (text_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (pos_ < text_.size() && text_[pos_] == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
                continue;
            }
            break;
        }
        if (pos_ >= text_.size()) return false;
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !is_separator(text_[pos_]) && text_[pos_] != '#') ++pos_;
        token_.assign(text_, start, pos_ - start);
        token_line_ = line_;
        return true;
    }
    static bool is_separator(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }
    // The token as the message shows it: printable ASCII as it is, other bytes as
    // \xHH, at most 40 characters of it.
    std::string shown_token() const {
        static const char hex[] = "0123456789abcdef";
        std::string s;
        for (std::size_t i = 0; i < token_.size(); ++i) {
            if (s.size() >= 40) {
                s += "...";
                break;
            }
            const unsigned char c = static_cast<unsigned char>(token_[i]);
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
                s += static_cast<char>(c);
            } else {
                s += "\\x";
                s += hex[c >> 4];
                s += hex[c & 15];
            }
        }
        return s;
    }
    std::string where(unsigned position, const char* name) const {
        return "field " + std::to_string(position) + " (" + name + ")";
    }
    void fail_unreadable(unsigned position, const char* name) {
        failed_ = true;
        error_ = std::string(fname_) + ":" + std::to_string(token_line_) + ": cannot read \"" +
                 shown_token() + "\" as " + where(position, name);
    }
    void fail(unsigned position, const char* name, const char* accepted) {
        failed_ = true;
        error_ = std::string(fname_) + ":" + std::to_string(token_line_) + ": \"" + shown_token() +
                 "\" is outside " + where(position, name) + " (accepted: " + accepted + ")";
    }

    const std::string& text_;
    const char* fname_;
    std::size_t pos_ = 0;
    unsigned line_ = 1;
    std::string token_;
    unsigned token_line_ = 1;
    bool failed_ = false;
    std::string error_;
};

std::string out_of_range(const char* field, const std::string& value, const std::string& range) {
    return "Configuration value out of range: " + std::string(field) + " = " + value +
           " (accepted: " + range + ")";
}
std::string out_of_range(const char* field, uint32_t value, const std::string& range) {
    return out_of_range(field, std::to_string(value), range);
}
std::string float_text(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// The chirp's duration in ticks of the 100 MHz clock: cm x 1e8 / 34300 in single
// precision, truncated. cm is at most kMaxChirpLength, so the conversion is in range.
uint32_t chirp_ticks_of(uint32_t cm) {
    const float duration = static_cast<float>(cm) * static_cast<float>(hw::kTxClockHz) /
                           static_cast<float>(hw::kSoundCmPerS);
    return static_cast<uint32_t>(duration);
}

}  // namespace

int readParams(const char* fname, ctrl_params_t& params, std::string* error) {
    std::string text, why;
    bool cannot_open = false;
    if (!files::read_file(fname, kMaxConfigBytes, text, why, &cannot_open)) {
        if (error) *error = std::string(fname) + ": " + why;
        if (cannot_open) {
            std::printf("Failed to open config file\r\n");
            return kConfigNotOpened;
        }
        return kConfigRefused;
    }

    return parseParams(text, fname, params, error);
}

int parseParams(const std::string& text, const char* fname, ctrl_params_t& params,
                std::string* error) {
    ValueReader r(text, fname);
    r.read_int(params.cps, 1, "cps");
    r.read_int(params.mic_num, 2, "mic_num");
    r.read_int(params.cic_order, 3, "cic_order");
    r.read_int(params.pcm_length, 4, "pcm_length");
    r.read_int(params.chirp_length, 5, "chirp_length");
    r.read_int(params.frequency, 6, "frequency");
    r.read_int(params.braking, 7, "braking");
    r.read_float(params.fi0, 8, "fi0");
    r.read_int(params.directions, 9, "directions");
    r.read_int(params.env_win, 10, "env_win");
    r.read_int(params.env_sf, 11, "env_sf");
    r.read_int(params.minval, 12, "minval");
    r.read_int(params.maxval, 13, "maxval");
    r.read_int(params.normalize, 14, "normalize");
    if (params.normalize != 0) {
        r.read_float(params.Y0, 15, "Y0");
        r.read_float(params.V0, 16, "V0");
        r.read_float(params.K, 17, "K");
        r.read_float(params.treshold, 18, "treshold");
    }
    if (r.failed()) {
        if (error) *error = r.error();
        return kConfigRefused;
    }
    return kConfigRead;
}

int readParams(const char* fname, ctrl_params_t& params) { return readParams(fname, params, nullptr); }

namespace {

// "LO to HI", or "at least LO" for a bound only below.
std::string accepted(uint32_t lo, uint32_t hi) {
    if (hi == UINT32_MAX) return "at least " + std::to_string(lo);
    return std::to_string(lo) + " to " + std::to_string(hi);
}

// The values that the divisions, the fixed-width kernels and the work arrays rest
// on, each within its bounds; the curve finite when normalize is set.
bool check_ranges(const ctrl_params_t& params, std::string& error) {
    struct Range {
        const char* name;
        uint32_t value, lo, hi;
        uint32_t quoted_hi = 0;  // the bound the refusal quotes, when not hi
    };
    const Range ranges[] = {
        {"cps", params.cps, 1, kMaxCps},
        {"mic_num", params.mic_num, 1, hw::kMics},
        {"frequency", params.frequency, 1, hw::kTxClockHz},
        {"chirp_length", params.chirp_length, 0, kMaxChirpLength},
        {"cic_order", params.cic_order, 1, kMaxCicOrder},
        // Checked against kMaxPcmLength after the capture clamp, which may lower it.
        {"pcm_length", params.pcm_length, 1, UINT32_MAX, kMaxPcmLength},
        {"directions", params.directions, 1, kMaxDirections},
        {"env_win", params.env_win, 1, kMaxEnvWin},
        {"env_sf", params.env_sf, 1, UINT32_MAX},
    };
    for (const Range& r : ranges) {
        if (r.value < r.lo || r.value > r.hi) {
            error = out_of_range(r.name, r.value, accepted(r.lo, r.quoted_hi ? r.quoted_hi : r.hi));
            return false;
        }
    }
    // Row r is steered to fi0 + r x 2|fi0| / (rows - 1): the fan must stay in front
    // of the array.
    constexpr float kMaxFi0 = static_cast<float>(kMaxSteeringDeg);
    if (!(params.fi0 >= -kMaxFi0 && params.fi0 <= kMaxFi0)) {
        error = out_of_range("fi0", float_text(params.fi0),
                             std::to_string(-kMaxSteeringDeg) + " to " +
                                 std::to_string(kMaxSteeringDeg) + " degrees");
        return false;
    }
    // Linear scaling maps minval..maxval onto 0..255.
    if (params.normalize != 1 && params.minval >= params.maxval) {
        error = out_of_range("maxval", params.maxval,
                             "above minval = " + std::to_string(params.minval));
        return false;
    }
    if (params.normalize != 0) {
        const std::pair<const char*, float> curve[] = {
            {"Y0", params.Y0}, {"V0", params.V0}, {"treshold", params.treshold}};
        for (const auto& c : curve) {
            if (!std::isfinite(c.second)) {
                error = out_of_range(c.first, float_text(c.second), "a finite number");
                return false;
            }
        }
    }
    return true;
}

// Chirp: the duration in 100 MHz ticks, rounded to whole carrier periods (a
// remainder of exactly half a period rounds down). chirp_length is bounded, so the
// truncating conversion stays in range. The braking periods fit in the chirp.
bool derive_chirp(const ctrl_params_t& params, run_derivation& out, std::string& error) {
    out.chirp_ticks = chirp_ticks_of(params.chirp_length);
    out.chirp.frequency = params.frequency;
    out.chirp.period = hw::kTxClockHz / params.frequency;
    out.chirp.length = out.chirp_ticks / out.chirp.period +
                       (out.chirp_ticks % out.chirp.period > out.chirp.period / 2 ? 1u : 0u);
    out.chirp.braking = params.braking;
    if (params.braking > out.chirp.length) {
        error = out_of_range("braking", params.braking,
                             accepted(0, out.chirp.length) + ", the chirp's periods");
        return false;
    }
    return true;
}

// Capture blocks: one block more than pdm_length needs, unless that does not fit
// the frame period, where the capture clamp lowers params.pcm_length. pcm_length x
// 25 is formed in 64 bits: in 32 a large value would wrap past the clamp. The
// lowered length must fit the work arrays and hold one range bin at least.
bool derive_capture(ctrl_params_t& params, run_derivation& out, std::string& error) {
    const uint32_t pcm_written = params.pcm_length;
    constexpr uint32_t kBlocksPerSecond = hw::kPdmClockHz / hw::kBlockWords;  // 1920
    const uint64_t pdm_wanted = uint64_t(params.pcm_length) * hw::kDecimation;
    out.cnt_max = kBlocksPerSecond / params.cps;
    const uint64_t cnt_wanted = pdm_wanted / hw::kBlockWords + 1u;
    out.cnt_min = static_cast<uint32_t>(std::min<uint64_t>(cnt_wanted, UINT32_MAX));
    if (cnt_wanted < out.cnt_max) {
        out.cnt = out.cnt_min;
        out.pdm_length = static_cast<uint32_t>(pdm_wanted);
    } else {
        out.cnt = out.cnt_max - 1u;
        out.pdm_length = out.cnt * hw::kBlockWords;
        params.pcm_length = out.pdm_length / hw::kDecimation;
    }
    if (params.pcm_length > kMaxPcmLength) {
        std::string value = std::to_string(pcm_written);
        if (params.pcm_length != pcm_written)
            value += ", lowered by the capture clamp at cps " + std::to_string(params.cps) +
                     " to " + std::to_string(params.pcm_length);
        error = out_of_range("pcm_length", value,
                             accepted(1, kMaxPcmLength) + " after the capture clamp");
        return false;
    }
    if (params.env_sf > params.pcm_length) {
        // A row needs at least one range bin.
        error = out_of_range("env_sf", params.env_sf,
                             "1 to pcm_length = " + std::to_string(params.pcm_length));
        return false;
    }
    return true;
}

// The chirp and the capture that starts with it must both be over within one frame
// period, or the next chirp waits for them and the frame rate falls below cps. In
// units of 1 / (2.4e9) s: a tick of 100 MHz is 24, a PDM clock of 4.8 MHz is 500,
// the frame period is 2.4e9 / cps. A refusal names the longest chirp that fits.
bool check_frame_period(const ctrl_params_t& params, const run_derivation& out,
                        std::string& error) {
    constexpr uint64_t kUnitsPerSecond = 2400000000ull;
    static_assert(kUnitsPerSecond % hw::kTxClockHz == 0 && kUnitsPerSecond % hw::kPdmClockHz == 0,
                  "both clocks divide the unit");
    const uint64_t frame_units = kUnitsPerSecond / params.cps;
    const uint64_t capture_units =
        uint64_t(out.cnt) * hw::kBlockWords * (kUnitsPerSecond / hw::kPdmClockHz);
    auto chirp_units = [](uint32_t cm) {
        return uint64_t(chirp_ticks_of(cm)) * (kUnitsPerSecond / hw::kTxClockHz);
    };
    if (chirp_units(params.chirp_length) + capture_units <= frame_units) return true;
    uint32_t longest = 0;  // the longest chirp that fits (chirp_units grows with cm)
    if (capture_units <= frame_units) {
        uint32_t lo = 0, hi = params.chirp_length;
        while (lo + 1 < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            (chirp_units(mid) + capture_units <= frame_units ? lo : hi) = mid;
        }
        longest = lo;
    }
    const double units_per_ms = double(kUnitsPerSecond) / 1000.0;
    std::ostringstream range;
    range.setf(std::ios::fixed);
    range.precision(1);
    range << accepted(0, longest) << " at cps = " << params.cps << ": the chirp of "
          << double(chirp_units(params.chirp_length)) / units_per_ms << " ms and the capture of "
          << double(capture_units) / units_per_ms << " ms must fit the frame period of "
          << double(frame_units) / units_per_ms << " ms";
    error = out_of_range("chirp_length", params.chirp_length, range.str());
    return false;
}

// Pause, row length and packet size; a packet above one datagram is refused with
// the fields that make it.
bool derive_sizes(const ctrl_params_t& params, run_derivation& out, uint32_t trailer_bytes,
                  std::string& error) {
    // Pause: the PDM clocks of the frame period that capture does not take, in us.
    const uint32_t idle_clocks = hw::kPdmClockHz / params.cps - out.cnt * hw::kBlockWords;
    out.cnt_wait_usec = static_cast<uint32_t>(uint64_t(idle_clocks) * 1000000u / hw::kPdmClockHz);

    out.eth_out_len = params.pcm_length / params.env_sf;
    out.blen = params.directions * out.eth_out_len + uint32_t{sonar::kHeaderBytes};
    if (packet_size_ok(out.blen + uint64_t{trailer_bytes})) return true;
    error = std::string(kPacketTooLongMessage) + ": directions " +
            std::to_string(params.directions) + " x " + std::to_string(out.eth_out_len) +
            " range bins (pcm_length " + std::to_string(params.pcm_length) + " / env_sf " +
            std::to_string(params.env_sf) + ") + " + std::to_string(sonar::kHeaderBytes);
    if (trailer_bytes != 0) error += " + a trailer of " + std::to_string(trailer_bytes);
    error += " = " + std::to_string(uint64_t{out.blen} + trailer_bytes) + " bytes, above the " +
             std::to_string(kMaxPacketBytes) + " of one datagram";
    return false;
}

}  // namespace

bool derive_run(ctrl_params_t& params, run_derivation& out, std::string& error,
                uint32_t trailer_bytes) {
    return check_ranges(params, error) && derive_chirp(params, out, error) &&
           derive_capture(params, out, error) && check_frame_period(params, out, error) &&
           derive_sizes(params, out, trailer_bytes, error);
}

void fillCompTable(const ctrl_params_t& params, float* table, uint32_t n, float* inv_treshold) {
    // The image conversion reads the table whatever normalize is; without the curve
    // it holds zeros rather than whatever the memory held.
    for (uint32_t k = 0; k < n; ++k) table[k] = 0.0f;
    if (params.normalize != 0) {
        for (uint32_t k = 0; k < n; ++k)
            table[k] = params.Y0 * std::exp(params.V0 * static_cast<float>(k));
        *inv_treshold = 1.0f / (1.0f - params.treshold);
    }
}

std::string formatParameters(const ctrl_params_t& q, uint32_t pdm_len, uint32_t packet_len) {
    std::ostringstream s;
    auto line = [&s](const char* label) -> std::ostringstream& {
        s << std::setw(31) << label;
        return s;
    };
    s << "Parameters:\n";
    line("CPS: ") << q.cps << '\n';
    line("# of mics: ") << q.mic_num << '\n';
    line("CIC order: ") << q.cic_order << '\n';
    line("PDM length: ") << pdm_len << '\n';
    line("PCM length: ") << q.pcm_length << '\n';
    line("Chirp length: ") << q.chirp_length << " cm\n";
    line("Chirp frequency: ") << q.frequency << " Hz\n";
    line("Braking periods: ") << q.braking << "periods\n";
    line("BF Init steering angle: ") << q.fi0 << " Deg\n";
    line("BF # of directions: ") << q.directions << '\n';
    line("RMS envelope win: ") << q.env_win << '\n';
    s << "\t    RMS envelope sub factor: " << q.env_sf << '\n';
    line("normalize: ") << (q.normalize == 1 ? "ON" : "OFF") << '\n';
    if (q.normalize != 0) {
        line("Y0: ") << q.Y0 << '\n';
        line("V0: ") << q.V0 << '\n';
        line("K: ") << q.K << '\n';
        line("treshold: ") << q.treshold << '\n';
    } else {
        line("Conversion min.: ") << q.minval << '\n';
        line("Conversion max.: ") << q.maxval << '\n';
    }
    line("ethernet packet size: ") << packet_len << '\n';
    return s.str();
}

void printParameters(const ctrl_params_t& q, uint32_t pdm_len, uint32_t packet_len) {
    const std::string report = formatParameters(q, pdm_len, packet_len);
    std::size_t start = 0;
    while (start < report.size()) {
        const std::size_t end = report.find('\n', start);
        std::fwrite(report.data() + start, 1, end + 1 - start, stderr);
        std::fflush(stderr);
        start = end + 1;
    }
}
