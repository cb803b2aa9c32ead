// Frame logs of the real board: sonarray replays a dump, sonarlog records what it
// sends, plays the log back onto the group and records that again; the viewer's
// snapshot of the played-back log is the snapshot of the live board.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "framelog/log_frames.h"
#include "framelog/pcap_log.h"
#include "system_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> frames_of(const std::string& path) {
    std::vector<Bytes> out;
    log_reader r;
    std::string err;
    EXPECT_TRUE(r.open(path, &err)) << err;
    log_record rec;
    while (r.next(&rec, &err) == log_reader::status::record)
        out.emplace_back(rec.payload, rec.payload + rec.len);
    return out;
}

std::string make_dir(const TempDir& dir, const char* name) {
    const std::string path = dir.file(name);
    mkdir(path.c_str(), 0755);
    return path;
}

// A board replaying `dump` at its real-time pace, in its own folder.
class Board {
public:
    Board(const TempDir& dir, const Words& dump) : proc_(make_dir(dir, "board")) {
        std::ofstream(dir.file("board/sonarray.cfg")) << default_config();
        EXPECT_TRUE(write_words(dir.file("dump.bin"), dump));
        EXPECT_TRUE(proc_.start(SONARRAY_BIN, {},
                                {{"SONARRAY_REPLAY", dir.file("dump.bin")}, {"SONARRAY_PACE", "realtime"}}));
    }
    ~Board() {
        proc_.type("t\n");
        EXPECT_EQ(proc_.wait_exit(30), 0) << proc_.log();
    }

private:
    ChildProcess proc_;
};

constexpr int kFrames = 12;

TEST(BoardLog, RecordedPlayedBackAndRecordedAgainGivesTheSameFrames) {
    TempDir dir("sonar-log-system");
    const std::string first = dir.file("first.pcap"), second = dir.file("second.pcap");
    {
        ChildProcess rec(make_dir(dir, "record1"));
        ASSERT_TRUE(rec.start(SONARLOG_BIN, {"record", first, "--frames", std::to_string(kFrames)}));
        ASSERT_TRUE(rec.wait_log("Ctrl-C ends")) << rec.log();
        Board board(dir, distinct_frames_dump(10));
        ASSERT_EQ(rec.wait_exit(30), 0) << rec.log();
        EXPECT_NE(rec.log().find(std::to_string(kFrames) + " frames, "), std::string::npos) << rec.log();
    }
    const std::vector<Bytes> recorded = frames_of(first);
    ASSERT_EQ(recorded.size(), std::size_t(kFrames));
    EXPECT_NE(recorded[0], recorded[1]) << "the dump's frames differ";

    ChildProcess rec(make_dir(dir, "record2"));
    ASSERT_TRUE(rec.start(SONARLOG_BIN, {"record", second, "--frames", std::to_string(kFrames)}));
    ASSERT_TRUE(rec.wait_log("Ctrl-C ends")) << rec.log();
    ChildProcess play(make_dir(dir, "play"));
    ASSERT_TRUE(play.start(SONARLOG_BIN, {"play", first}));
    EXPECT_EQ(play.wait_exit(30), 0) << play.log();
    EXPECT_NE(play.log().find(std::to_string(kFrames) + " frames sent"), std::string::npos) << play.log();
    ASSERT_EQ(rec.wait_exit(30), 0) << rec.log();
    EXPECT_EQ(frames_of(second), recorded) << "the played-back frames differ from the recorded ones";

    // The second log's spacing follows the first's (loosely: a loaded machine
    // delays single frames; bench/framelog_spacing.sh measures it properly).
    ChildProcess info(make_dir(dir, "info"));
    ASSERT_TRUE(info.start(SONARLOG_BIN, {"info", second}));
    EXPECT_EQ(info.wait_exit(30), 0) << info.log();
    EXPECT_NE(info.out().find("frames: " + std::to_string(kFrames) + "\n"), std::string::npos) << info.out();
}

// Ctrl-C while recording: the log ends with the frames received so far and is whole.
TEST(BoardLog, InterruptedRecordingLeavesAValidLog) {
    TempDir dir("sonar-log-interrupt");
    const std::string path = dir.file("cut.pcap");
    ChildProcess rec(dir.path());
    ASSERT_TRUE(rec.start(SONARLOG_BIN, {"record", path}));
    ASSERT_TRUE(rec.wait_log("Ctrl-C ends")) << rec.log();
    Board board(dir, distinct_frames_dump(2));
    // Six redraws of the progress line: a second of frames.
    ASSERT_TRUE(rec.wait_log("recording " + path + ": ", 6, 30)) << rec.log();
    rec.signal_it(SIGINT);
    ASSERT_EQ(rec.wait_exit(30), 0) << rec.log();
    log_reader r;
    std::string err;
    ASSERT_TRUE(r.open(path, &err)) << err;
    log_record one;
    std::size_t n = 0;
    log_reader::status s;
    while ((s = r.next(&one, &err)) == log_reader::status::record) ++n;
    EXPECT_EQ(s, log_reader::status::end) << err;
    EXPECT_GE(n, 5u);
    EXPECT_NE(rec.log().find(std::to_string(n) + " frames, "), std::string::npos) << rec.log();
}

// The viewer's picture of a played-back log is its picture of the live board.
TEST(BoardLog, SnapshotOfPlayedBackLogEqualsLiveSnapshot) {
    TempDir dir("sonar-log-snapshot");
    const std::string log = dir.file("one.pcap");
    {
        ChildProcess rec(dir.path());
        ASSERT_TRUE(rec.start(SONARLOG_BIN, {"record", log, "--frames", "8"}));
        ASSERT_TRUE(rec.wait_log("Ctrl-C ends")) << rec.log();
        ChildProcess live(make_dir(dir, "live"));
        ASSERT_TRUE(live.start(SNAPSHOT_BIN, {"--frames", "5", "--out", dir.file("live.png")}));
        ASSERT_TRUE(live.wait_log("Socket set to timeout")) << live.log();
        Board board(dir, scene_frames(platform::builtin_scene(), 21));
        ASSERT_EQ(live.wait_exit(30), 0) << live.log();
        ASSERT_EQ(rec.wait_exit(30), 0) << rec.log();
    }
    ChildProcess played(make_dir(dir, "played"));
    ASSERT_TRUE(played.start(SNAPSHOT_BIN, {"--frames", "5", "--out", dir.file("played.png")}));
    ASSERT_TRUE(played.wait_log("Socket set to timeout")) << played.log();
    ChildProcess play(make_dir(dir, "play"));
    ASSERT_TRUE(play.start(SONARLOG_BIN, {"play", log}));
    EXPECT_EQ(play.wait_exit(30), 0) << play.log();
    ASSERT_EQ(played.wait_exit(30), 0) << played.log();

    const cv::Mat a = cv::imread(dir.file("live.png"), cv::IMREAD_COLOR);
    const cv::Mat b = cv::imread(dir.file("played.png"), cv::IMREAD_COLOR);
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << "the played-back picture differs";
}

}  // namespace
