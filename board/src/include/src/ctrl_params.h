#pragma once
// Run parameters of the board program: the record filled from sonarray.cfg at every
// start-up cycle, and what the start-up cycle derives from them (chirp timing,
// capture blocks, pause, row length, packet size, compensation table). Plain
// copyable records; the program's one instance of each is in its board state.
#include <cstdint>
#include <string>

#include "hardware/hardware.h"
#include "sonar/protocol.h"

struct ctrl_params {
    uint32_t cps = 30;
    uint32_t mic_num = hw::kMics;
    uint32_t cic_order = 4;
    uint32_t pcm_length = 2000;
    uint32_t chirp_length = 10;  // cm of sound travel
    uint32_t frequency = 40000;
    uint32_t braking = 0;
    float fi0 = -50.0f;
    uint32_t directions = 25;
    uint32_t env_win = 50;
    uint32_t env_sf = 2;
    uint32_t minval = 0;
    uint32_t maxval = 24000;
    uint32_t normalize = 0;
    float Y0 = 0.0f;
    float V0 = 0.0f;
    float K = 0.0f;
    float treshold = 0.0f;
};
typedef ctrl_params ctrl_params_t;

// Chirp settings handed to the chirp generator.
struct chirp_t {
    uint32_t frequency;  // Hz
    uint32_t length;     // carrier periods
    uint32_t period;     // ticks of the 100 MHz clock per period
    uint32_t braking;    // braking periods
};

// Everything the start-up cycle derives from the run parameters (steps before the
// delay table, and the row and packet sizes).
struct run_derivation {
    chirp_t chirp{};
    uint32_t chirp_ticks = 0;  // chirp duration in 100 MHz ticks
    uint32_t pdm_length = 0;
    uint32_t cnt_max = 0;
    uint32_t cnt_min = 0;
    uint32_t cnt = 0;
    uint32_t cnt_wait_usec = 0;
    uint32_t eth_out_len = 0;
    uint32_t blen = 0;  // 17 + directions x eth_out_len
};

// The largest packet that one IPv4 UDP datagram can carry.
constexpr uint32_t kMaxPacketBytes = sonar::kMaxDatagramBytes;
// The bounds that derive_run checks (its refusals quote them).
constexpr uint32_t kMaxPcmLength = 4096;   // per-direction work arrays
constexpr uint32_t kMaxChirpLength = hw::kSoundCmPerS; // cm: one second of sound, the longest frame
// A frame period must last two capture blocks at least: the capture clamp takes
// one block less than fit (960 chirps a second).
constexpr uint32_t kMaxCps = hw::kPdmClockHz / hw::kBlockWords / 2;
constexpr uint32_t kMaxCicOrder = 4;   // the decimators' cascade
constexpr uint32_t kMaxEnvWin = 2047;  // the envelope's window counts mod 2048 (kernels/uenv.h)
// One byte per row at least, after the packet header.
constexpr uint32_t kMaxDirections = kMaxPacketBytes - uint32_t{sonar::kHeaderBytes};
constexpr int kMaxSteeringDeg = 90;    // |fi0|: the fan stays in front of the array

constexpr uint32_t kMaxConfigBytes = 65536;  // sonarray.cfg: numbers and comments

// Reads `fname` into `params`. `#` starts a comment to the end of the line; numbers
// are separated by white space and read in the order of the fields; a file that
// ends early leaves the remaining fields as they are. Results:
//   kConfigRead       every number present was read
//   kConfigNotOpened  the file could not be opened ("Failed to open config file\r"
//                     on standard output); *error says why ("sonarray.cfg: cannot
//                     open: No such file or directory")
//   kConfigRefused    the file opened but is refused; *error (when given) says why:
//                     "sonarray.cfg:LINE: cannot read "30abc" as field 1 (cps)", a
//                     number outside its field's type, or a file that is not a
//                     regular one of at most kMaxConfigBytes bytes. `params` may then
//                     hold some of the file's values: read into a copy.
enum { kConfigRead = 0, kConfigNotOpened = 1, kConfigRefused = 2 };
int readParams(const char* fname, ctrl_params_t& params, std::string* error);
// The same over the file's text (kConfigRead or kConfigRefused); `fname` names the
// file in the messages.
int parseParams(const std::string& text, const char* fname, ctrl_params_t& params,
                std::string* error);
int readParams(const char* fname, ctrl_params_t& params);

// Checks the values that the derivation and the buffers rest on, then derives the
// chirp, the capture blocks (lowering params.pcm_length by the capture clamp), the
// pause, the row length and the packet size. Returns false with `error` set to the
// one-line refusal naming the field, its value and the accepted range; a packet
// above one datagram is refused with kPacketTooLongMessage and the fields that make
// it (out.blen is then set, for the report that precedes the message). The packet
// carries trailer_bytes after the frame.
bool derive_run(ctrl_params_t& params, run_derivation& out, std::string& error,
                uint32_t trailer_bytes = 0);

// True when a packet of `bytes` can go out as one datagram.
inline bool packet_size_ok(uint32_t bytes) { return bytes <= kMaxPacketBytes; }
extern const char* const kPacketTooLongMessage;

// Fills the n = pcm_length / env_sf entries of a compensation table: zeros, or with
// normalize set Y0 x expf(V0 x k), and then sets *inv_treshold to 1 / (1 - treshold)
// (left alone without normalize). (The start-up cycle takes the table from the
// offload layer: takeCompTable, "main/comp_table.h".)
void fillCompTable(const ctrl_params_t& params, float* table, uint32_t n, float* inv_treshold);

// The parameter report, on the log stream, each line flushed.
std::string formatParameters(const ctrl_params_t& params, uint32_t pdm_length, uint32_t blen);
void printParameters(const ctrl_params_t& params, uint32_t pdm_length, uint32_t blen);
