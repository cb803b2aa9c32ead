#pragma once
// The board program's body: the start-up cycle, the capture and beamformer threads
// and their hand-over, the console thread and the shutdown.
#include <pthread.h>

#include <cstdint>
#include <memory>

#include "main/board_state.h"

// Runs the whole program on a board of its own; returns its exit code (the failures
// that end it early leave through the same codes: 1, 10 or 255).
int sonarray_main();

// One start-up cycle in two steps: prepare_cycle reads and derives the
// configuration, builds the tables and buffers, picks the engine and prints the
// reports; run_workers runs the capture and beamformer threads until they end at
// a hand-over after restart or terminate. prepare_cycle returns false when a
// restart found sonarray.cfg refused: the message is out, and the running
// configuration goes on (at the first start-up a refusal ends the program, 10).
// Before the first cycle the board's settings are read, its offload device is open
// and its sender set up.
bool prepare_cycle(board_state& board);
void run_workers(board_state& board);

// The worker threads' bodies; `board` is the board_state they work for.
void* capture_thread(void* board);
void* beamformer_thread(void* board);

// Console (the operator's one-letter commands).
void print_menu();
// Terminates the board as the console's t does, from any thread: sets the flag and
// wakes the board's console thread out of its wait for input.
void console_terminate(board_state& board);
// The console thread's body; `board` is the board_state whose flags it sets.
void* ctrl_thread(void* board);
// Opens the board's wake-up pipe and installs the SIGINT/SIGTERM handlers that wake
// its console thread, which then terminates as for t, and the SIGHUP handler that
// has it ask for a restart as r does. The signals are the process's: call once, for
// the program's one board, before any thread is created.
bool console_install_signals(board_state& board);

// Flushes the output streams and ends the process at once with `code` (the other
// threads may still be blocked in their calls).
[[noreturn]] void die(int code);
