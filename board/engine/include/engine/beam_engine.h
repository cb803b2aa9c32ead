#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "hardware/hardware.h"

// How the beams are formed: delay and sum, or delay and sum weighted by the
// microphones' coherence (engine/coherence.h).
enum class beam_imaging { das, cf };

// The configuration a setup is made from: the fields of sonarray.cfg that the beams
// need, and the program's display settings.
struct BeamParams {
    uint32_t directions = 0;  // rows of the packet
    uint32_t pcm_length = 0;  // beam samples per direction
    uint32_t cic_order = 4;
    uint32_t mic_num = hw::kMics;
    uint32_t env_win = 50;
    uint32_t env_sf = 2;
    uint32_t normalize = 0;
    float treshold = 0.0f;
    uint32_t minval = 0;
    uint32_t maxval = 24000;
    // The decibel display: with log_db > 0 every envelope value becomes its byte by
    // logcomp2char (maxval at 255, log_db dB below it at 0) in place of toImgComp.
    float log_db = 0.0f;
    beam_imaging imaging = beam_imaging::das;
};

// The tables of a start-up cycle that a setup points to; their owner keeps them for
// as long as the setup (and any engine made from it) is used.
struct BeamTables {
    const uint32_t* beam_delays = nullptr;  // directions rows of hw::kMics delays (PDM clocks)
    uint32_t max_delay = 0;                 // largest entry of beam_delays
    const float* comptab = nullptr;         // eth_out_len compensation values
    float inv_treshold = 0.0f;              // 1 / (1 - treshold), with normalize
};

// What the beamformer needs to turn one frame of PDM words into the rows and the
// peak fields of one polar frame packet: the configuration, the tables and every
// value derived from them, fixed for a start-up cycle. Made only by make_beam_setup,
// complete and immutable, so that every engine works from the same values.
class BeamSetup {
public:
    // As given (BeamParams, BeamTables):
    const uint32_t* const beam_delays;
    const uint32_t directions, pcm_length, cic_order, mic_num, max_delay;
    const uint32_t env_win, env_sf, normalize;
    const float* const comptab;
    const float treshold, inv_treshold;
    const uint32_t minval, maxval;
    const float log_db;
    const beam_imaging imaging;

    // Derived:
    // PDM words per direction: pcm_length x 25 (hw::kDecimation);
    const uint32_t pdm_length;
    // bytes per row, one per range bin: pcm_length / env_sf (0 when env_sf is 0);
    const uint32_t eth_out_len;
    // the CIC order as the decimators take it, the low 3 bits with 0 acting as 1 and
    // 5..7 as 4;
    const uint32_t effective_order;
    // the first decimator output (index into a direction's interleaved outputs) that
    // the beam sum adds: max_delay plus one capture block of 2500 words (100 beam
    // samples), which leaves the decimators' build-up behind (wraps modulo 2^32);
    const uint32_t beam_start;
    // the peak search takes only range bins past this one: 300 / env_sf, leaving out
    // the first 300 beam samples (1.6 ms) of every row, where the transmitter's own
    // burst is heard; 0 when env_sf is 0;
    const uint32_t peak_start;
    // logcomp2char's coefficients for log_db (kernels/logcomp.h); 0 when it is 0.
    const float log_alpha;
    const float log_beta;

private:
    BeamSetup(const BeamParams& params, const BeamTables& tables);
    friend BeamSetup make_beam_setup(const BeamParams& params, const BeamTables& tables);
};

// The setup of `params` over `tables`, every derived value filled in.
BeamSetup make_beam_setup(const BeamParams& params, const BeamTables& tables);

// A beamforming engine: form_frame zeroes the packet's peak fields, then for every
// direction in turn updates them and writes the direction's row. `packet` is the
// whole packet buffer (17 + directions x eth_out_len bytes); the fixed header fields
// are already written and are left alone. Engines give byte-for-byte the same
// packet for the same frame and setup; with coherence-weighted beams the fast
// engine's weights are single-precision ones, within 1e-5 of the reference's
// double-precision weights, and its bytes within one step of the reference's.
//
// The same packet can be formed while the frame is captured, its words landing in
// order from word 0: begin_frame names the frame's buffer (dropping any frame begun
// before and not finished); advance(landed) does the work that words 0 .. landed - 1
// allow and returns at once when there is none; finish_frame does the rest and writes
// the packet, as form_frame would have for the whole frame. words_for_advance says
// how many landed words the next step of advance needs (0 when advance has nothing
// left of this frame), words_for_finish how many finish_frame reads. An engine that
// reads the frame only as a whole (the default here) asks for it at the finish.
class BeamEngine {
public:
    // words_for_finish of an engine that reads the frame only when it is whole: the
    // caller finishes once the capture has ended.
    static constexpr uint32_t kWholeCapture = UINT32_MAX;

    virtual ~BeamEngine() = default;
    virtual const char* name() const = 0;
    virtual void form_frame(const uint32_t* frame, uint8_t* packet) = 0;

    virtual void begin_frame(const uint32_t* frame) { begun_ = frame; }
    virtual uint32_t words_for_advance() const { return 0; }
    virtual void advance(uint32_t landed) { (void)landed; }
    virtual uint32_t words_for_finish() const { return kWholeCapture; }
    virtual void finish_frame(uint8_t* packet) { form_frame(begun_, packet); }

private:
    const uint32_t* begun_ = nullptr;
};

// The fast engine. The reference engine, the kernels' own chain through the offload
// layer, is declared in "reference/reference_engine.h" (library sonar_reference_engine).
std::unique_ptr<BeamEngine> make_fast_engine(const BeamSetup& setup);
