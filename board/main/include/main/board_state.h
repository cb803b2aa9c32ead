#pragma once
// Everything the board program's threads and start-up cycles share, in one place:
// one instance per board, made by its owner (sonarray_main, or a test) and handed by
// reference to the cycle and by pointer to the threads. The console thread, the
// capture thread and the beamformer thread meet here; who writes what, and when, is
// noted at each member. Instances share nothing: two boards can run in one process.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/beam_engine.h"
#include "main/beam_delays.h"
#include "main/capture_progress.h"
#include "main/program_settings.h"
#include "main/service.h"
#include "offload/sds_lib.h"
#include "sonar/trailer.h"
#include "src/ctrl_params.h"
#include "src/eth_server_mcast.h"

// The console's commands. Set by the console thread (for its keys and for the
// signals, which wake it) and by the beamformer (the frame limit), and read by the
// worker threads without a lock, so each is atomic. Not part of the run parameters:
// they live across start-up cycles and are never copied.
struct console_flags {
    std::atomic<bool> terminate{false};  // t (or SIGINT/SIGTERM): end the program
    std::atomic<bool> restart{false};    // r (or SIGHUP): a new start-up cycle; cleared at its start
    std::atomic<bool> write_raw{false};  // w: dump the next frame; cleared by the capture thread
    // SIGHUP set restart (a reload, as r does): the next start-up cycle says so.
    std::atomic<bool> reload_signalled{false};
};
// A worker samples them between two barriers while the console sets them: no lock.
static_assert(std::atomic<bool>::is_always_lock_free, "console flags read without a lock");

// How the console thread is woken out of its wait for input: a pipe whose write end
// takes one byte per event (a stop: t from another thread, SIGINT, SIGTERM; a reload:
// SIGHUP). Opened by console_install_signals; closed with the board.
struct console_wakeup {
    int read_fd = -1, write_fd = -1;
    console_wakeup() = default;
    console_wakeup(const console_wakeup&) = delete;
    console_wakeup& operator=(const console_wakeup&) = delete;
    ~console_wakeup();
};

struct board_state {
    board_state() = default;
    board_state(const board_state&) = delete;
    board_state& operator=(const board_state&) = delete;
    ~board_state();  // releases the cycle's tables and buffers, the engine first

    console_flags console;
    console_wakeup wakeup;
    program_settings settings;  // SONARRAY_ENGINE and the rest, read once at program start
    // Set up once at program start: the service manager's notifications (the
    // beamformer thread sends per frame, main at a reload and at the end), and
    // whether the frame-rate line is a whole line now and then (SONARRAY_STATUS_EVERY
    // with standard output not a terminal).
    service_notifier notifier;
    bool status_whole_lines = false;

    // Written by main's start-up cycle only, while no worker thread runs; read by the
    // workers during the cycle.
    ctrl_params_t params;   // from sonarray.cfg, read anew at every start-up cycle
    run_derivation derived; // chirp, capture blocks, pause, row length, packet size
    mcast_sender sender;    // set up once, before the console thread starts
    std::string config_file = "sonarray.cfg";  // read at every start-up cycle
    // The offload layer's device, opened once at program start; its capture side
    // is used by the capture thread alone.
    offload::Framework offload;

    // Tables of the cycle. The delay table and the compensation table are uncached
    // memory of the offload layer, taken anew in every cycle.
    point_t* mic_array = nullptr;      // hw::kMics positions
    uint32_t* delay_table = nullptr;   // params.directions rows of hw::kMics delays
    uint32_t max_delay = 0;            // largest entry of the delay table
    float* comp_table = nullptr;       // derived.eth_out_len compensation values
    float inv_treshold = 0.0f;         // 1 / (1 - treshold), set with normalize

    // The two frame buffers (derived.cnt capture blocks each) and the two packet
    // buffers (derived.blen bytes each) of the cycle; they alternate frame by frame.
    uint32_t* frame_buffers[2] = {nullptr, nullptr};
    uint8_t* packet_buffers[2] = {nullptr, nullptr};
    uint8_t* packet_payloads[2] = {nullptr, nullptr};  // the polar image of each, 17 bytes in
    uint32_t trailer_bytes = 0;  // trailer after the derived.blen bytes of a frame (0: bare frames)
    sonar::frame_trailer cycle_trailer;  // its fields of the cycle (sequence and time: per frame)

    // The hand-over: between the two barriers the capture thread writes the frame it
    // hands over (null after a failed capture); the beamformer reads it after them.
    uint32_t* handed_over_frame = nullptr;
    uint64_t handed_over_sequence = 0;  // its sequence number (the trailer's)
    uint64_t handed_over_time_ns = 0;   // when its last word was captured (Unix epoch)
    pthread_barrier_t handover_begin, handover_end;
    // The capture in progress, block by block, which the beamformer forms as it lands.
    capture_progress progress;
    bool first_chirp = true;  // capture thread: no chirp request outstanding yet
    // The restart/terminate decision of one hand-over. Each worker thread samples the
    // console's flags once, just before it waits at handover_begin, into its own
    // slot; after the barrier both take the decision from both slots (stop when
    // either saw a flag), so they always end at the same hand-over, and a flag set
    // before the later of the two arrived is acted on at this hand-over. The slots
    // are written again only after handover_end, which both pass after reading them.
    bool stop_seen_by_capture = false;
    bool stop_seen_by_beamformer = false;

    // Frames captured since the board started, across start-up cycles: the next
    // frame's sequence number in its trailer (capture thread).
    uint64_t next_sequence = 0;
    // Packets handed to the sender since the board started (across start-up cycles),
    // for SONARRAY_FRAMES (beamformer thread).
    uint64_t packets_sent = 0;

    std::unique_ptr<BeamEngine> engine;  // the beamformer of the cycle
};
