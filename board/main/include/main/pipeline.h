#pragma once
// The board program's body: the start-up cycle, the capture and beamformer threads
// and their hand-over, the console thread and the shutdown.
#include <pthread.h>

#include <cstdint>
#include <memory>

#include "main/board_state.h"

// Runs the whole program; returns its exit code (the failures that end it early
// leave through the same codes: 1, 10 or 255).
int sonarray_main();

// One start-up cycle in two steps: prepare_cycle reads and derives the
// configuration, builds the tables and buffers, picks the engine and prints the
// reports; run_workers runs the capture and beamformer threads until they end at
// a hand-over after restart or terminate. prepare_cycle returns false when a
// restart found sonarray.cfg refused: the message is out, and the running
// configuration goes on (at the first start-up a refusal ends the program, 10).
bool prepare_cycle();
void run_workers();

void* capture_thread(void* ptr);
void* beamformer_thread(void* ptr);
void chirp2s_hw_wrapper(int chirp_f, uint32_t chirp_p, uint32_t chirp_l, uint32_t chirp_b);

// Console (the operator's one-letter commands).
void print_menu();
// Terminates as the console's t does, from any thread: sets the flag and wakes the
// console thread out of its wait for input.
void console_terminate();
void* ctrl_thread(void* ptr);
// Installs the SIGINT/SIGTERM handlers that wake the console thread, which then
// terminates as for t, and the SIGHUP handler that asks for a restart as r does.
// Call once, before any thread is created.
bool console_install_signals();

// Flushes the output streams and ends the process at once with `code` (the other
// threads may still be blocked in their calls).
[[noreturn]] void die(int code);
