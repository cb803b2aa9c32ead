// The frame pipeline: start-up cycles, and in each of them a capture thread and a
// beamformer thread that meet once per frame at two barriers.
//
// How the two threads share a frame's work: the capture thread only captures. After
// each block's copy it publishes the words landed (board.progress, with the capture's
// number in the cycle and its buffer). The beamformer, once it has sent the frame
// before, follows the capture in progress: it begins the frame in the engine and
// waits for the count the engine's next step needs (one wake-up a step, a few a
// frame), runs that step, and finishes the packet as soon as every word the engine
// reads is in, which at the usual sizes is before the capture's last block (the
// spare one) has landed. At the hand-over it sends the packet (an engine that forms
// frames only whole finishes it then); after a failed capture, which hands over no
// frame, it drops the work, and the next capture is begun afresh in the same
// buffer. Only the beamformer touches the engine, and the barriers, the stop at a
// hand-over and the restarts are as they were.
#include "main/pipeline.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "engine/beam_engine.h"
#include "reference/reference_engine.h"
#include "hardware/hardware.h"
#include "main/beam_setup.h"
#include "main/capture_progress.h"
#include "main/chirp_pacer.h"
#include "main/comp_table.h"
#include "main/frame_trailer.h"
#include "main/image_mode.h"
#include "main/process_setup.h"
#include "main/raw_dump.h"
#include "kernels/capture.h"
#include "offload/sds_lib.h"
#include "src/ctrl_params.h"
#include "src/eth_server_mcast.h"
#include "sonar/protocol.h"
#include "sonar/trailer.h"

namespace {

uint64_t unix_time_ns() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

bool stop_sampled(const board_state& board) {
    return board.console.terminate || board.console.restart;
}

// After the packet that reaches SONARRAY_FRAMES, the board terminates as for t; the
// beamformer samples the flag next, so no further packet goes out.
void count_packet_sent(board_state& board) {
    ++board.packets_sent;
    const uint32_t limit = board.settings.frames;
    if (limit != 0 && board.packets_sent >= limit) console_terminate(board);
}
bool stop_at_handover(const board_state& board) {
    return board.stop_seen_by_capture || board.stop_seen_by_beamformer;
}

void log_line(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

void write_raw_dump(const uint32_t* frame, uint32_t blocks) {
    log_line("Writing captured data to file test.bin");
    std::string why;
    if (!write_raw_dump_file("test.bin", frame, std::size_t(blocks) * hw::kBlockWords, why)) {
        std::fprintf(stderr,
                     "error: test.bin could not be written: %s (any earlier test.bin is kept)\n",
                     why.c_str());
        std::fflush(stderr);
    }
}

// Builds the microphone array and the delay table, and prints the table.
void build_delay_table(board_state& board) {
    delete[] board.mic_array;  // the array belongs to its start-up cycle
    board.mic_array = new point_t[hw::kMics];
    buildMicArray(board.mic_array);
    const uint32_t directions = board.params.directions;
    sds_free(board.delay_table);
    board.delay_table = static_cast<uint32_t*>(
        sds_alloc_non_cacheable(std::size_t(directions) * hw::kMics * sizeof(uint32_t)));
    if (!board.delay_table) {
        std::fprintf(stderr, "Failed to allocate delay table\n");
        die(10);
    }
    computeBeamDelays(board.mic_array, board.params.fi0, directions, board.delay_table,
                      &board.max_delay, stdout);
    std::fflush(stdout);
}

void take_buffers(board_state& board) {
    const uint32_t directions = board.params.directions;
    const uint32_t row_bytes = board.derived.eth_out_len;
    for (int i = 0; i < 2; ++i) {
        sds_free(board.frame_buffers[i]);
        board.frame_buffers[i] = static_cast<uint32_t*>(
            sds_alloc_non_cacheable(std::size_t(board.derived.cnt) * hw::kBlockBytes));
        if (!board.frame_buffers[i]) {
            std::fprintf(stderr, "Failed to allocate capture buffer %d\n", i + 1);
            die(10);
        }
        sds_free(board.packet_buffers[i]);
        board.packet_buffers[i] = static_cast<uint8_t*>(sds_alloc_non_cacheable(
            std::size_t(row_bytes) * directions + sonar::kHeaderBytes + board.trailer_bytes));
        if (!board.packet_buffers[i]) {
            std::fprintf(stderr, "Failed to allocate polar data buffer %d\n", i + 1);
            die(10);
        }
        board.packet_payloads[i] = board.packet_buffers[i] + sonar::kHeaderBytes;
        sonar::packet_write_fixed(board.packet_buffers[i], directions, row_bytes, board.params.fi0,
                                  board.params.cps);
        if (board.trailer_bytes != 0)
            sonar::encode_trailer(board.cycle_trailer,
                                  board.packet_payloads[i] + std::size_t(row_bytes) * directions);
    }
}

void make_engine(board_state& board) {
    const BeamSetup s = make_beam_setup(
        board.params, {board.delay_table, board.max_delay, board.comp_table, board.inv_treshold},
        board.settings.log_db, board.settings.imaging);
    board.engine.reset();
    const bool reference = board.settings.engine == engine_kind::reference;
    board.engine = reference ? make_reference_engine(s) : make_fast_engine(s);
    if (!board.engine) {
        std::fprintf(stderr, "ERROR: the %s beamforming engine is not available (SONARRAY_ENGINE)\n",
                     reference ? "reference" : "fast");
        std::fflush(stderr);
        die(255);
    }
}

void join_or_wait(pthread_t th, const char* waiting) {
    while (pthread_join(th, nullptr) != 0) {
        std::printf("%s\r\n", waiting);
        std::fflush(stdout);
        sleep(1);
    }
}

// Where the two worker threads' bodies find their board.
board_state& board_of(void* arg) { return *static_cast<board_state*>(arg); }

// Waits for the chirp request before, then asks for the next chirp.
void chirp2s_hw_wrapper(board_state& board, const chirp_t& chirp) {
    if (board.first_chirp)
        board.first_chirp = false;
    else
        board.offload.sds_wait(1);
    board.offload._p0_chirp2s_hw_1_async_1(static_cast<int>(chirp.frequency), chirp.period,
                                           chirp.length, chirp.braking);
}

// Frees the tables and buffers of the last start-up cycle, the engine first.
void release_cycle(board_state& board) {
    board.engine.reset();
    delete[] board.mic_array;
    board.mic_array = nullptr;
    sds_free(board.delay_table);
    board.delay_table = nullptr;
    sds_free(board.comp_table);
    board.comp_table = nullptr;
    for (int i = 0; i < 2; ++i) {
        sds_free(board.packet_buffers[i]);
        sds_free(board.frame_buffers[i]);
        board.packet_buffers[i] = nullptr;
        board.frame_buffers[i] = nullptr;
    }
}

}  // namespace

board_state::~board_state() { release_cycle(*this); }

bool prepare_cycle(board_state& board) {
    board.console.restart = false;
    // The file is read and checked into a copy: a refused file at a restart leaves
    // the running configuration, its tables and buffers as they are.
    const bool first = board.engine == nullptr;
    ctrl_params_t q = board.params;
    std::string refusal;
    if (board.console.reload_signalled.exchange(false)) {
        log_line("SIGHUP: reading sonarray.cfg again");
        board.notifier.reloading();
    }
    const char* const file = board.config_file.c_str();
    const int read = readParams(file, q, &refusal);
    if (read == kConfigNotOpened && first) {
        // One write, so that the console's menu, printed by its own thread meanwhile,
        // cannot fall between the refusal's lines.
        std::fprintf(stderr,
                     "Cannot read file: %s\n%s\n"
                     "sonarray reads %s in the folder it starts in: copy the default there "
                     "from config/%s (the board package's is /etc/sonarray/%s)\n",
                     file, refusal.c_str(), file, file, file);
        die(10);
    }
    const uint32_t trailer = board.settings.trailer ? uint32_t(sonar::kTrailerBytes) : 0u;
    run_derivation d;
    // A file that cannot be opened at a restart (missing, no permission, a loop of
    // links) is refused like any other: the board runs on.
    if (read != kConfigRead || !derive_run(q, d, refusal, trailer)) {
        // The report first for a packet too long: it shows the sizes that make it.
        if (read == kConfigRead && !packet_size_ok(d.blen + trailer))
            printParameters(q, d.pdm_length, d.blen);
        log_line(refusal.c_str());
        if (first) die(10);
        log_line("The running configuration stays in use: mend sonarray.cfg and press r again, "
                 "or send SIGHUP");
        return false;
    }
    board.params = q;
    board.derived = d;

    build_delay_table(board);

    if (takeCompTable(board) != 0) {
        std::fprintf(stderr, "Failed to allocate compensation table\n");
        die(10);
    }
    board.trailer_bytes = trailer;
    board.cycle_trailer =
        make_cycle_trailer(board.params, board.derived.chirp, board.delay_table[hw::kCentreMic]);
    // This program's microphones are the emulated platform's: a replayed dump, or the
    // array hearing the simulated scene.
    board.cycle_trailer.source = source_of(board.offload.settings().replay);
    describe_image(board.cycle_trailer, board.settings.log_db, board.settings.imaging);

    take_buffers(board);

    printParameters(board.params, board.derived.pdm_length, board.derived.blen);
    print_trailer_line(board.trailer_bytes, board.cycle_trailer);
    print_source_line(board.cycle_trailer.source, board.offload.settings().replay,
                      board.offload.settings().scene);
    make_engine(board);

    log_line("Starting");
    print_menu();
    return true;
}

void run_workers(board_state& board) {
    board.handed_over_frame = nullptr;
    board.first_chirp = true;
    board.stop_seen_by_capture = false;
    board.stop_seen_by_beamformer = false;
    board.offload.start_cycle(board.derived.cnt);
    board.progress.start_cycle();
    pthread_barrier_init(&board.handover_begin, nullptr, 2);
    pthread_barrier_init(&board.handover_end, nullptr, 2);

    pthread_t cap, bf;
    if (pthread_create(&cap, nullptr, capture_thread, &board) != 0) {
        std::printf("Cannot start capture thread\r\n");
        die(1);
    }
    if (pthread_create(&bf, nullptr, beamformer_thread, &board) != 0) {
        std::printf("Cannot start beamformer thread\r\n");
        die(1);
    }
    join_or_wait(cap, "Waiting to end of capture thread");
    join_or_wait(bf, "Waiting to end of beamformer thread");

    pthread_barrier_destroy(&board.handover_begin);
    pthread_barrier_destroy(&board.handover_end);
}

[[noreturn]] void die(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void* capture_thread(void* arg) {
    pthread_setname_np(pthread_self(), "capture");  // for top, perf and /proc
    board_state& board = board_of(arg);
    const run_derivation& d = board.derived;
    unsigned buf_idx = 0;
    uint32_t block[hw::kBlockWords];
    // Chirps on a grid of cps slots a second from the cycle's first chirp. On a
    // platform paced as fast as it can go (tests, benchmarks) the emulated clock
    // does not run in real time, and neither does the grid.
    const bool paced = board.offload.settings().pace == platform::Pace::realtime;
    chirp_pacer pacer(board.params.cps);
    pacer.start(chirp_pacer::clock::now());
    for (;;) {
        chirp2s_hw_wrapper(board, d.chirp);
        uint32_t* frame = board.frame_buffers[buf_idx];
        board.progress.begin(frame);
        for (uint32_t bi = 0; bi < d.cnt; ++bi) {
            board.offload._p0_packetize_1_noasync(block);
            board.offload._p0_capture_1_noasync(block, frame + hw::kBlockWords * bi);
            board.progress.landed(hw::kBlockWords * (bi + 1));
        }
        const bool err = (frame[d.cnt * hw::kBlockWords - 1] & hw::kStatusBit) != 0;
        if (err) log_line("error: failed chirp capture, skipping");
        // The request is taken as the dump begins: a w typed while the file is being
        // written asks for the next frame, and is not cleared with this one.
        if (!err && board.console.write_raw.exchange(false)) write_raw_dump(frame, d.cnt);

        const uint64_t captured_ns = unix_time_ns();  // the frame's last word is in

        board.stop_seen_by_capture = stop_sampled(board);
        pthread_barrier_wait(&board.handover_begin);
        const bool stop = stop_at_handover(board);
        if (err) {
            board.handed_over_frame = nullptr;  // the next frame goes into the same buffer
        } else {
            board.handed_over_frame = frame;
            board.handed_over_sequence = board.next_sequence;
            board.handed_over_time_ns = captured_ns;
            buf_idx ^= 1u;
        }
        // A failed capture takes its number too, so that receivers see the gap; the
        // frame discarded at a stop does not.
        if (!stop) ++board.next_sequence;
        if (stop) {
            board.offload.sds_wait(1);  // no burst left running
            return nullptr;
        }
        pthread_barrier_wait(&board.handover_end);
        if (paced) std::this_thread::sleep_until(pacer.next(chirp_pacer::clock::now()));
    }
}

namespace {

// Forms capture `number` of the cycle in the engine as its words land (see the
// opening comment), adding the engine's cycles to `cycles`. True when the packet is
// finished into `packet`; false for an engine that forms frames only whole.
bool follow_capture(board_state& board, uint64_t number, uint8_t* packet, uint64_t& cycles) {
    BeamEngine& engine = *board.engine;
    const uint32_t frame_words = board.derived.cnt * hw::kBlockWords;
    capture_progress::seen at = board.progress.wait_for(number, 0);
    uint64_t t0 = sds_clock_counter();
    engine.begin_frame(at.frame);
    for (uint32_t need = engine.words_for_advance(); need != 0 && need <= frame_words;
         need = engine.words_for_advance()) {
        cycles += sds_clock_counter() - t0;
        at = board.progress.wait_for(number, need);
        t0 = sds_clock_counter();
        engine.advance(at.words);
    }
    cycles += sds_clock_counter() - t0;
    const uint32_t need = engine.words_for_finish();
    if (need > frame_words) return false;
    board.progress.wait_for(number, need);
    t0 = sds_clock_counter();
    engine.finish_frame(packet);
    cycles += sds_clock_counter() - t0;
    return true;
}

}  // namespace

void* beamformer_thread(void* arg) {
    pthread_setname_np(pthread_self(), "beamformer");
    board_state& board = board_of(arg);
    unsigned out_idx = 0;
    sds_utils::perf_counter hw_ctr, tot_ctr;
    status_pacer status(board.settings.status_every);
    bool notify_error_said = false;
    bool sent = false;  // a packet went out since the last hand-over
    status_pacer::clock::time_point sent_at{};
    for (uint64_t number = 1;; ++number) {
        uint64_t cycles = 0;
        const bool formed = follow_capture(board, number, board.packet_buffers[out_idx], cycles);
        board.stop_seen_by_beamformer = stop_sampled(board);
        pthread_barrier_wait(&board.handover_begin);
        const bool stop = stop_at_handover(board);
        if (sent) {
            tot_ctr.stop();
            const float fps = static_cast<float>(hw::kCpuClockHz) /
                              static_cast<float>(tot_ctr.avg_cpu_cycles());
            const float fps_max = static_cast<float>(hw::kCpuClockHz) /
                                  static_cast<float>(hw_ctr.avg_cpu_cycles());
            if (!board.status_whole_lines || status.due(sent_at)) {
                const std::string line = format_frame_rate(fps, fps_max, board.status_whole_lines);
                std::fwrite(line.data(), 1, line.size(), stdout);
                std::fflush(stdout);
            }
        }
        if (stop) return nullptr;
        pthread_barrier_wait(&board.handover_end);
        sent = board.handed_over_frame != nullptr;
        // A failed capture hands over no frame: what was formed of it is dropped.
        if (!sent) continue;
        tot_ctr.start();
        uint8_t* packet = board.packet_buffers[out_idx];
        if (!formed) {
            const uint64_t t0 = sds_clock_counter();
            board.engine->finish_frame(packet);
            cycles += sds_clock_counter() - t0;
        }
        hw_ctr.tot += cycles;  // the engine's cycles of this frame, in its pieces
        ++hw_ctr.calls;
        if (board.trailer_bytes != 0)
            sonar::encode_trailer_frame(packet + board.derived.blen, board.handed_over_sequence,
                                        board.handed_over_time_ns);
        eth_mcast_send_datagram(board.sender, packet, board.derived.blen + board.trailer_bytes);
        count_packet_sent(board);
        // The frame has left (a failed send included: a board that cannot send is not
        // mended by a restart).
        sent_at = status_pacer::clock::now();
        board.notifier.frame_sent(sent_at);
        if (!notify_error_said && !board.notifier.send_error().empty()) {
            log_line(board.notifier.send_error().c_str());
            notify_error_said = true;
        }
        out_idx ^= 1u;
    }
}

int sonarray_main() {
    board_state board;
    std::string why;
    if (!settle_process(why)) {
        std::fprintf(stderr, "ERROR: %s\n", why.c_str());
        die(255);
    }
    // The program's own settings first, then the platform's as the device opens: a
    // refused value of either names itself.
    if (!read_program_settings(board.settings, why)) {
        std::fprintf(stderr, "ERROR: %s\n", why.c_str());
        die(255);
    }
    if (!board.offload.open(why)) {
        // The emulated device fails to open only on what the user gave it (a
        // setting, the scene or the replay file): the message names that.
        std::fprintf(stderr, "ERROR: %s\n", why.c_str());
        die(255);
    }
    if (!frame_limit_reachable(board.settings.frames, board.offload.settings().fail_every, why)) {
        std::fprintf(stderr, "ERROR: %s\n", why.c_str());
        die(255);
    }
    // On a terminal the frame-rate line overwrites itself; elsewhere (a journal, a
    // log file) SONARRAY_STATUS_EVERY makes it whole lines now and then.
    board.status_whole_lines = board.settings.status_every != 0 && isatty(STDOUT_FILENO) == 0;
    if (!board.notifier.open(settings::process_environment(), why)) log_line(why.c_str());
    eth_setup_mcast(board.sender, board.settings.group.c_str(), board.settings.port);
    console_install_signals(board);

    pthread_t console;
    if (pthread_create(&console, nullptr, ctrl_thread, &board) != 0) {
        std::printf("Error creating thread\r\n");
        die(1);
    }
    while (!board.console.terminate) {
        prepare_cycle(board);
        run_workers(board);
    }

    board.notifier.stopping();
    join_or_wait(console, "Waiting to end of control thread");

    printParameters(board.params, board.derived.pdm_length, board.derived.blen);
    release_cycle(board);
    board.offload.close();
    std::fflush(stdout);
    return 0;
}
