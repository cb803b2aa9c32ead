#include "src/ctrl_params.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "hardware/hardware.h"

ctrl_params_t p;
chirp_t chirp{};
uint32_t pdm_length = 0;
uint32_t cnt_max = 0, cnt_min = 0, cnt = 0;
uint32_t cnt_wait_usec = 0;
uint32_t bf_directions = 0;
uint32_t eth_out_len = 0;
uint32_t blen = 0;
float* comptab = nullptr;
float inv_treshold = 0.0f;

const char* const kPacketTooLongMessage = "ERROR: ethernet packet too long (64k is maximum)";

ctrl_params& ctrl_params::operator=(const ctrl_params& o) {
    terminate = o.terminate.load();
    restart = o.restart.load();
    cps = o.cps;
    write_raw = o.write_raw.load();
    mic_num = o.mic_num;
    cic_order = o.cic_order;
    pcm_length = o.pcm_length;
    chirp_length = o.chirp_length;
    frequency = o.frequency;
    braking = o.braking;
    fi0 = o.fi0;
    directions = o.directions;
    env_win = o.env_win;
    env_sf = o.env_sf;
    minval = o.minval;
    maxval = o.maxval;
    normalize = o.normalize;
    Y0 = o.Y0;
    V0 = o.V0;
    K = o.K;
    treshold = o.treshold;
    return *this;
}

namespace {

// Formatted input over the file's text, one conversion at a time. Leading white
// space is skipped; a conversion that fails leaves its field unchanged and consumes
// nothing, so the next conversion meets the same text.
class ValueReader {
public:
    explicit ValueReader(std::string text) : text_(std::move(text)) {}

    // Decimal integer with an optional sign, stored as its 32-bit pattern: the
    // value is taken modulo 2^32, so -1 gives 4294967295.
    void read_int(uint32_t& field) {
        skip_space();
        std::size_t i = pos_;
        bool negative = false;
        if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) negative = text_[i++] == '-';
        const std::size_t digits = i;
        uint32_t v = 0;
        while (i < text_.size() && std::isdigit(static_cast<unsigned char>(text_[i])))
            v = v * 10u + static_cast<uint32_t>(text_[i++] - '0');
        if (i == digits) return;
        field = negative ? 0u - v : v;
        pos_ = i;
    }

    // Decimal floating point in the usual forms (also inf and nan).
    void read_float(float& field) {
        skip_space();
        const char* start = text_.c_str() + pos_;
        char* end = nullptr;
        const float v = std::strtof(start, &end);
        if (end == start) return;
        field = v;
        pos_ += static_cast<std::size_t>(end - start);
    }

private:
    void skip_space() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    std::string text_;
    std::size_t pos_ = 0;
};

std::string out_of_range(const char* field, uint32_t value, const char* range) {
    std::ostringstream s;
    s << "Configuration value out of range: " << field << " = " << value << " (accepted: "
      << range << ")";
    return s.str();
}

}  // namespace

int readParams(const char* fname, ctrl_params_t& params) {
    std::FILE* f = std::fopen(fname, "r");
    if (!f) {
        std::printf("Failed to open config file\r\n");
        return 1;
    }
    std::string text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);

    ValueReader r(std::move(text));
    r.read_int(params.cps);
    r.read_int(params.mic_num);
    r.read_int(params.cic_order);
    r.read_int(params.pcm_length);
    r.read_int(params.chirp_length);
    r.read_int(params.frequency);
    r.read_int(params.braking);
    r.read_float(params.fi0);
    r.read_int(params.directions);
    r.read_int(params.env_win);
    r.read_int(params.env_sf);
    r.read_int(params.minval);
    r.read_int(params.maxval);
    r.read_int(params.normalize);
    if (params.normalize != 0) {
        r.read_float(params.Y0);
        r.read_float(params.V0);
        r.read_float(params.K);
        r.read_float(params.treshold);
    }
    return 0;
}

int readParams(const char* fname) { return readParams(fname, p); }

bool derive_run(ctrl_params_t& params, run_derivation& out, std::string& error) {
    // What the divisions, the fixed-width kernels and the work arrays rest on.
    struct Range {
        const char* name;
        uint32_t value, lo, hi;
        const char* text;
    };
    const Range ranges[] = {
        {"cps", params.cps, 1, 960, "1 to 960"},
        {"frequency", params.frequency, 1, hw::kTxClockHz, "1 to 100000000"},
        {"chirp_length", params.chirp_length, 0, kMaxChirpLength, "0 to 34300"},
        {"cic_order", params.cic_order, 1, 4, "1 to 4"},
        {"directions", params.directions, 1, kMaxPacketBytes - uint32_t{sonar::kHeaderBytes},
         "1 to 65490"},
        {"env_win", params.env_win, 1, 2047, "1 to 2047"},
        {"env_sf", params.env_sf, 1, UINT32_MAX, "at least 1"},
    };
    for (const Range& r : ranges) {
        if (r.value < r.lo || r.value > r.hi) {
            error = out_of_range(r.name, r.value, r.text);
            return false;
        }
    }

    // Chirp: the duration in 100 MHz ticks, rounded to whole carrier periods (a
    // remainder of exactly half a period rounds down). chirp_length is bounded, so
    // the truncating conversion stays in range.
    const float duration = static_cast<float>(params.chirp_length) *
                           static_cast<float>(hw::kTxClockHz) /
                           static_cast<float>(hw::kSoundCmPerS);
    out.chirp_ticks = static_cast<uint32_t>(duration);
    out.chirp.frequency = params.frequency;
    out.chirp.period = hw::kTxClockHz / params.frequency;
    out.chirp.length = out.chirp_ticks / out.chirp.period +
                       (out.chirp_ticks % out.chirp.period > out.chirp.period / 2 ? 1u : 0u);
    out.chirp.braking = params.braking;
    if (params.braking > out.chirp.length) {
        error = out_of_range("braking", params.braking,
                             ("0 to " + std::to_string(out.chirp.length) +
                              ", the chirp's periods").c_str());
        return false;
    }

    // Capture blocks: one block more than pdm_length needs, unless that does not fit
    // the frame period, where the capture clamp lowers pcm_length.
    constexpr uint32_t kBlocksPerSecond = hw::kPdmClockHz / hw::kBlockWords;  // 1920
    out.pdm_length = params.pcm_length * hw::kDecimation;
    out.cnt_max = kBlocksPerSecond / params.cps;
    out.cnt_min = out.pdm_length / hw::kBlockWords + 1u;
    if (out.cnt_min < out.cnt_max) {
        out.cnt = out.cnt_min;
    } else {
        out.cnt = out.cnt_max - 1u;
        out.pdm_length = out.cnt * hw::kBlockWords;
        params.pcm_length = out.pdm_length / hw::kDecimation;
    }
    if (params.pcm_length > kMaxPcmLength) {
        error = out_of_range("pcm_length", params.pcm_length, "0 to 4096 after the capture clamp");
        return false;
    }

    // Pause: the PDM clocks of the frame period that capture does not take, in us.
    const uint32_t idle_clocks = hw::kPdmClockHz / params.cps - out.cnt * hw::kBlockWords;
    out.cnt_wait_usec = static_cast<uint32_t>(uint64_t(idle_clocks) * 1000000u / hw::kPdmClockHz);

    out.eth_out_len = params.pcm_length / params.env_sf;
    out.blen = params.directions * out.eth_out_len + uint32_t{sonar::kHeaderBytes};
    return true;
}

void fillCompTable(const ctrl_params_t& params, float* table, uint32_t n) {
    // The image conversion reads the table whatever normalize is; without the curve
    // it holds zeros rather than whatever the memory held.
    for (uint32_t k = 0; k < n; ++k) table[k] = 0.0f;
    if (params.normalize != 0) {
        for (uint32_t k = 0; k < n; ++k)
            table[k] = params.Y0 * std::exp(params.V0 * static_cast<float>(k));
        inv_treshold = 1.0f / (1.0f - params.treshold);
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
