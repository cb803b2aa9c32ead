/*
 * Hands out a log_player as a replay_source and a session_log as a frame_recorder; a log that does
 * not open yields null, with the player freed.
 */
#include "frame_logs.h"

#include "framelog/log_player.h"
#include "framelog/session_log.h"

std::unique_ptr<replay_source> open_replay(const std::string& path, bool exit_at_end,
                                           std::ostream& log, std::string* err) {
    auto player = std::make_unique<log_player>();
    if (!player->open(path, log, err)) return nullptr;
    player->set_exit_at_end(exit_at_end);
    return player;
}

std::unique_ptr<frame_recorder> make_frame_recorder() { return std::make_unique<session_log>(); }
