#pragma once
// Frame logs in echoscope: replay of a log (--replay) and the viewer's own log (key l).
// frame_logs_pcap.cpp builds them on sonar_framelog (libpcap); a build without
// libpcap links frame_logs_none.cpp, which refuses both with a message.
#include <memory>
#include <ostream>
#include <string>

#include "core/frame_source.h"

// Null, with a message naming the file in *err, when the log cannot be replayed.
std::unique_ptr<replay_source> open_replay(const std::string& path, bool exit_at_end,
                                           std::ostream& log, std::string* err);
std::unique_ptr<frame_recorder> make_frame_recorder();
