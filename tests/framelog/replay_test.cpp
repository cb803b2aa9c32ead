// Replay of a frame log, window-free: the player's timing on a clock the test
// moves, its keys and controls, and the viewer's own logs (key l).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "framelog/log_player.h"
#include "framelog/session_log.h"
#include "log_test_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ms = std::chrono::milliseconds;
// The reception time of frame 0, in nanoseconds. The player is judged on offsets from it, so its
// own value does not matter.
constexpr uint64_t kT0 = 1767170000000000000ull;

// A log of `n` frames, frame k at k x 100 ms (frame 5 of each 10 late by 20 ms),
// its value byte k, so the test can tell which frame it got.
std::string write_log(const TempDir& dir, int n) {
    // Non-fatal EXPECTs are used here because gtest's ASSERT macros need a function that returns
    // void, and this one returns the path.
    const std::string path = dir.file("r.pcap");
    log_writer w;
    EXPECT_TRUE(w.create(path, nullptr));
    for (int k = 0; k < n; ++k) {
        // The value byte holds k only up to 255. A log of more than 256 frames would wrap it, and
        // the time check in Replay::at would then fail.
        const Bytes f = make_frame(2, 3, -50.0f, 10, uint32_t(k), 0, 0, uint8_t(k));
        // The delay moves one frame and not those after it: frame 4 lies at 400 ms, frame 5 at 520
        // ms, frame 6 at 600 ms.
        const uint64_t t = kT0 + uint64_t(k) * 100000000u + (k % 10 == 5 ? 20000000u : 0u);
        EXPECT_TRUE(w.write(t, board_to_group(), f.data(), f.size()));
    }
    EXPECT_TRUE(w.close());
    return path;
}

// Gives each test its own 250-frame log, opened in a player that is then driven through at() with
// made-up times. Nothing sleeps or reads the real clock, so the tests can ask for the exact
// millisecond at which a frame falls due.
class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = write_log(dir_, 250);  // 24.9 s
        std::string err;
        ASSERT_TRUE(player_.open(path_, log_, &err)) << err;
    }
    // The frame given at `now`, or -1 when the player is idle; -2 at the end.
    int at(log_player::clock::time_point now, log_player::clock::duration* wait = nullptr) {
        std::size_t n = 0;
        frame_origin from;
        // The status decides what else is valid: the size, the bytes and the origin are looked at
        // only when a frame was given, while `wait` is meant for the idle case.
        const auto s = player_.next_at(now, buf_.data(), buf_.size(), &n, &from, wait);
        if (s == frame_source::status::idle) return -1;
        if (s == frame_source::status::end) return -2;
        EXPECT_EQ(s, frame_source::status::frame);
        EXPECT_EQ(n, 17u + 6u);
        // Byte 17 is the first image byte, after the 17 header bytes. The time is checked against
        // this number, taken from the payload, while the result is the player's own index, so a
        // test that expects a certain index covers both.
        const uint64_t k = buf_[17];  // the frame's own number
        EXPECT_EQ(from.time_ns, kT0 + k * 100000000u + (k % 10 == 5 ? 20000000u : 0u))
            << "the frame's reception time comes with it";
        // Kept from the last frame given. An idle or ended call returns earlier and leaves the old
        // value in place.
        last_after_seek_ = from.after_seek;
        return int(player_.shown());
    }
    bool last_after_seek_ = false;

    TempDir dir_{"sonar-replay"};
    std::string path_;
    // The player goes on writing here after open(), for instance when it reaches the end, so the
    // stream is declared before player_ and is destroyed after it.
    std::ostringstream log_;
    log_player player_;
    Bytes buf_ = Bytes(65535);
    // A fixed instant that stands for "now" at the start of a test. The times passed to at() are
    // offsets from it.
    log_player::clock::time_point t0_ = log_player::clock::time_point() + std::chrono::hours(1);
};

TEST_F(Replay, FramesComeWithTheirRecordedSpacing) {
    EXPECT_EQ(player_.frames(), 250u);
    EXPECT_NEAR(player_.duration_s(), 24.9, 1e-9);
    EXPECT_EQ(at(t0_), 0);
    log_player::clock::duration wait;
    // Frame 1 is due 100 ms after frame 0 was given, so at 99 ms the player is idle and reports
    // the 1 ms that is left.
    EXPECT_EQ(at(t0_ + ms(99), &wait), -1);
    EXPECT_EQ(wait, ms(1));
    EXPECT_EQ(at(t0_ + ms(100)), 1);
    EXPECT_EQ(at(t0_ + ms(199)), -1);
    EXPECT_EQ(at(t0_ + ms(200)), 2);
}

TEST_F(Replay, LateLoopCatchesUpFrameByFrameAndKeepsTheLateFrameLate) {
    EXPECT_EQ(at(t0_), 0);
    // The loop comes back only at 450 ms: frames 1..4 are overdue and come at once.
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(at(t0_ + ms(450)), k);
    // Catching up does not move the schedule. Frame 5 stays due at 520 ms, counted from frame 0;
    // counted from the late call at 450 ms it would come only at 570 ms.
    EXPECT_EQ(at(t0_ + ms(450)), -1);
    EXPECT_EQ(at(t0_ + ms(519)), -1) << "frame 5 was recorded 20 ms late";
    EXPECT_EQ(at(t0_ + ms(520)), 5);
}

TEST_F(Replay, PauseHoldsAndResumeKeepsTheSpacingFromTheShownFrame) {
    EXPECT_EQ(at(t0_), 0);
    player_.toggle_pause(t0_ + ms(50));
    EXPECT_TRUE(player_.paused());
    EXPECT_EQ(at(t0_ + ms(5000)), -1);
    // The 50 ms played before the pause are not credited. The full 100 ms to frame 1 run again
    // from the resume, so it is due at 6100 ms and not at 6050 ms.
    player_.toggle_pause(t0_ + ms(6000));
    EXPECT_EQ(at(t0_ + ms(6099)), -1);
    EXPECT_EQ(at(t0_ + ms(6100)), 1);
}

TEST_F(Replay, ASeekKeepsThePausedOrPlayingState) {
    EXPECT_EQ(at(t0_), 0);
    player_.toggle_pause(t0_ + ms(10));
    player_.go_to(5.0);  // the Time trackbar
    // Frame 50 lies at exactly 5.0 s. A paused player still gives the one frame sought, then goes
    // idle again.
    EXPECT_EQ(at(t0_ + ms(20)), 50) << "the frame sought is shown at once";
    EXPECT_TRUE(player_.paused());
    EXPECT_EQ(at(t0_ + ms(5000)), -1) << "and stays, paused";
    player_.toggle_pause(t0_ + ms(6000));
    player_.go_to(10.0);
    EXPECT_EQ(at(t0_ + ms(6001)), 100);
    EXPECT_FALSE(player_.paused());
    // The sought frame becomes the new base of the timing: frame 100 was given at 6001 ms, so
    // frame 101 follows 100 ms later.
    EXPECT_EQ(at(t0_ + ms(6101)), 101) << "playing on from the frame sought";
}

TEST_F(Replay, StepsPauseAndStayInsideTheLog) {
    EXPECT_EQ(at(t0_), 0);
    // A step at the edge of the log still pauses and gives the edge frame again, rather than doing
    // nothing. The same holds for the step after the last frame below.
    player_.step(-1);
    EXPECT_TRUE(player_.paused());
    EXPECT_EQ(at(t0_ + ms(1)), 0) << "no frame before the first";
    player_.step(+1);
    EXPECT_EQ(at(t0_ + ms(2)), 1);
    player_.step(+1);
    EXPECT_EQ(at(t0_ + ms(3)), 2);
    player_.step(-1);
    EXPECT_EQ(at(t0_ + ms(4)), 1);
    EXPECT_EQ(at(t0_ + ms(5000)), -1) << "paused after a step";
    player_.last();
    EXPECT_EQ(at(t0_ + ms(5001)), 249);
    player_.step(+1);
    EXPECT_EQ(at(t0_ + ms(5002)), 249) << "no frame after the last";
}

TEST_F(Replay, JumpsAndGoToFindTheFirstFrameAtOrAfterTheTime) {
    EXPECT_EQ(at(t0_), 0);
    player_.jump(+10);
    EXPECT_EQ(at(t0_ + ms(1)), 100);
    player_.jump(+10);
    EXPECT_EQ(at(t0_ + ms(2)), 200);
    player_.jump(+10);
    EXPECT_EQ(at(t0_ + ms(3)), 249) << "beyond the end: the last frame";
    // Jumps count from the time of the frame shown, not from the time asked for before: 24.9 s
    // less 10 s is 14.9 s, which is frame 149. Counted from the 30 s asked for, it would be frame
    // 200.
    player_.jump(-10);
    EXPECT_EQ(at(t0_ + ms(4)), 149);
    player_.jump(-100);
    EXPECT_EQ(at(t0_ + ms(5)), 0) << "before the start: the first frame";
    player_.go_to(0.5);
    EXPECT_EQ(at(t0_ + ms(6)), 5) << "frame 4 lies at 0.4 s, frame 5 at 0.52 s";
    player_.go_to(1000);
    EXPECT_EQ(at(t0_ + ms(7)), 249);
    EXPECT_FALSE(player_.paused()) << "jumps keep playing";
    EXPECT_EQ(at(t0_ + ms(8)), -1) << "held at the end";
}

TEST_F(Replay, EndHoldsTheLastFrameOrEndsWhenAsked) {
    player_.last();
    EXPECT_EQ(at(t0_), 249);
    // The last frame is given once. After that the player is idle however late it is asked, since
    // ending is opt-in through set_exit_at_end.
    EXPECT_EQ(at(t0_ + ms(1)), -1);
    EXPECT_EQ(at(t0_ + ms(100000)), -1);
    EXPECT_NE(log_.str().find("holding the last frame"), std::string::npos) << log_.str();
    EXPECT_NE(player_.readout().find("frame 250 / 250  end"), std::string::npos) << player_.readout();
    player_.first();
    EXPECT_EQ(at(t0_ + ms(100001)), 0) << "Home plays again";
    player_.set_exit_at_end(true);
    player_.last();
    EXPECT_EQ(at(t0_ + ms(100002)), 249);
    // The end is reported only by the call after the last frame, so that frame is still shown.
    EXPECT_EQ(at(t0_ + ms(100003)), -2);
}

TEST_F(Replay, KeysOfEveryBackEnd) {
    EXPECT_EQ(at(t0_), 0);
    struct Case {
        int code;
        int frame;  // shown after the key
    };
    // The rows run in order and each starts from the frame the row before left, so a new row must
    // fit its neighbours. For example, ']' goes from 0 s to 10 s, frame 100, and '[' goes back to
    // 0.
    const Case cases[] = {
        {0xff53, 1},   {0x270000, 2},  // right: X11 key symbol, Windows virtual key
        {0xff51, 1},   {0x250000, 0},  // left
        {'.', 1},      {',', 0},       // the steps a focused trackbar leaves to the window
        {']', 100},    {'[', 0},       // 10 s
        {0xff57, 249}, {0xff50, 0},    // End, Home (X11)
        {0x230000, 249}, {0x240000, 0},  // End, Home (Windows)
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(player_.key(c.code)) << std::hex << c.code;
        // The same instant serves for every key, because a frame reached by a step or a seek is
        // due at once.
        EXPECT_EQ(at(t0_ + ms(1)), c.frame) << std::hex << c.code;
    }
    // Read rather than assumed, since the keys above include steps, which pause. Only the change
    // made by the space key matters.
    const bool was = player_.paused();
    EXPECT_TRUE(player_.key(' '));
    EXPECT_NE(player_.paused(), was);
    EXPECT_FALSE(player_.key('q'));
    EXPECT_FALSE(player_.key(0xff52)) << "up is no replay key";
}

// The viewer counts lost frames only inside a continuous play: every frame that a
// seek, a step or the start brings says so.
TEST_F(Replay, FramesAfterASeekSaySo) {
    struct row {
        const char* name;
        void (*act)(log_player&);
        bool after_seek;
    };
    // The row without an action must come first: it needs the player to be playing on from frame
    // 0, with no seek in between.
    const row rows[] = {
        {"the next frame in turn", [](log_player&) {}, false},
        {"a step forward", [](log_player& p) { p.step(+1); }, true},
        {"a step back", [](log_player& p) { p.step(-1); }, true},
        {"10 s on", [](log_player& p) { p.jump(10); }, true},
        {"the end", [](log_player& p) { p.last(); }, true},
        {"the start", [](log_player& p) { p.first(); }, true},
        {"the Time trackbar", [](log_player& p) { p.go_to(3.0); }, true},
    };
    ASSERT_EQ(at(t0_), 0);
    EXPECT_TRUE(last_after_seek_) << "the first frame follows nothing";
    auto now = t0_;
    for (const row& r : rows) {
        // A step in the row before leaves the player paused. Resuming before the action means that
        // each row starts from a playing state.
        if (player_.paused()) player_.toggle_pause(now);
        r.act(player_);
        int got = -1;
        // The clock moves on in 100 ms ticks until a frame comes, for 10 s at most, so a player
        // that stays idle fails the test instead of hanging it. `now` carries over between rows
        // and so never runs backwards.
        for (int k = 0; k < 100 && got == -1; ++k) got = at(now += ms(100));
        ASSERT_GE(got, 0) << r.name;
        EXPECT_EQ(last_after_seek_, r.after_seek) << r.name;
    }
}

TEST_F(Replay, ReadoutNamesTimeFrameAndPause) {
    EXPECT_EQ(at(t0_), 0);
    player_.go_to(12.3);
    EXPECT_EQ(at(t0_ + ms(1)), 123);
    // The readout counts frames from 1 while shown() counts from 0, so index 123 reads as 124.
    EXPECT_EQ(player_.readout(), "12.3 / 24.9 s  frame 124 / 250");
    player_.toggle_pause(t0_ + ms(2));
    EXPECT_EQ(player_.readout(), "12.3 / 24.9 s  frame 124 / 250  paused");
}

// Times as a log may hold them: a gap of a century, a clock stepped back. Nothing
// overflows; a long gap waits 1 s at most, a step back shows the frame at once, and
// the log's duration and the seeks follow the replay's own clock. Said once.
TEST(ReplayTimes, HugeGapsAndClockStepsStayInRange) {
    TempDir dir("sonar-replay-times");
    const std::string path = dir.file("t.pcap");
    // The second time lies 2^62 ns, about 146 years, after the first, and the third half a second
    // before the first. On the replay's clock the three frames lie at 0 s, 1 s and 1 s: the leap
    // is cut to 1 s and the step back adds nothing.
    ASSERT_TRUE(write_log_at_times(path, {1000000000ull, 1000000000ull + (1ull << 62), 500000000ull}));
    log_player p;
    std::ostringstream log;
    std::string err;
    ASSERT_TRUE(p.open(path, log, &err)) << err;
    EXPECT_NE(log.str().find("leap or go back between 2 pairs of frames"), std::string::npos) << log.str();
    Bytes buf(65535);
    std::size_t n = 0;
    log_player::clock::duration wait;
    const auto t0 = log_player::clock::time_point() + std::chrono::hours(1);
    ASSERT_EQ(p.next_at(t0, buf.data(), buf.size(), &n, nullptr, &wait), frame_source::status::frame);
    ASSERT_EQ(p.next_at(t0, buf.data(), buf.size(), &n, nullptr, &wait), frame_source::status::idle);
    EXPECT_EQ(wait, std::chrono::seconds(1));
    ASSERT_EQ(p.next_at(t0 + std::chrono::seconds(1), buf.data(), buf.size(), &n, nullptr, &wait),
              frame_source::status::frame);
    EXPECT_EQ(p.next_at(t0 + std::chrono::seconds(1), buf.data(), buf.size(), &n, nullptr, &wait),
              frame_source::status::frame)
        << "a frame stamped before the one shown is due at once";
    EXPECT_DOUBLE_EQ(p.duration_s(), 1.0);
    p.go_to(1e300);
    EXPECT_EQ(p.next_at(t0, buf.data(), buf.size(), &n, nullptr, &wait), frame_source::status::frame);
    // Frames 1 and 2 both lie at 1 s on the replay's clock. A seek past the end goes to that time
    // and takes the first frame found there, so it gives index 1 and not the last index, 2.
    EXPECT_EQ(p.shown(), 1u) << "the first frame at the end of the replay's clock";
    p.jump(-1e300);
    EXPECT_EQ(p.next_at(t0, buf.data(), buf.size(), &n, nullptr, &wait), frame_source::status::frame);
    EXPECT_EQ(p.shown(), 0u);
}

TEST(ReplayOpen, RecordsThatAreNotFramesAreLeftOutAndReported) {
    TempDir dir("sonar-replay-bad");
    const std::string path = dir.file("b.pcap");
    log_writer w;
    ASSERT_TRUE(w.create(path, nullptr));
    // The junk is four bytes of value 9, shorter than the 17-byte frame header, so it cannot be
    // decoded as a frame.
    const Bytes good = make_frame(2, 3, 0.0f, 10, 0, 0, 0, 7), junk(4, 9);
    ASSERT_TRUE(w.write(kT0, board_to_group(), good.data(), good.size()));
    ASSERT_TRUE(w.write(kT0 + 1, board_to_group(), junk.data(), junk.size()));
    ASSERT_TRUE(w.write(kT0 + 2, board_to_group(), good.data(), good.size()));
    ASSERT_TRUE(w.close());
    log_player p;
    std::ostringstream log;
    std::string err;
    ASSERT_TRUE(p.open(path, log, &err)) << err;
    EXPECT_EQ(p.frames(), 2u);
    // The number counts the records of the file from 1, including those left out, so it points at
    // the junk between the two good frames.
    EXPECT_NE(log.str().find("record 2: not a frame"), std::string::npos) << log.str();
}

// --- the viewer's own logs ------------------------------------------------------

class SessionLog : public ::testing::Test {
protected:
    // The logs are created under relative names, so the test moves into a temporary folder. The
    // old folder is stored first, for TearDown to return to.
    void SetUp() override {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    // Runs before dir_ is destroyed, so the process is out of the folder by then. getcwd gave an
    // absolute path, so this works even when a test has removed its working folder.
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
    TempDir dir_{"sonar-session-log"};
    char old_[4096];
};

TEST_F(SessionLog, NamedByStartTimeAndNeverReplacingAFile) {
    const std::time_t t = 1767171723;  // some second
    const std::string name = session_log::name_for(t, 1);
    ASSERT_EQ(name.size(), std::string("sonar-YYYYmmdd-HHMMSS.pcap").size()) << name;
    // Only the shape of the name is checked, not its digits, so the test does not depend on the
    // time zone. The 21 characters before ".pcap" are "sonar-", 8 for the date, a dash and 6 for
    // the time.
    EXPECT_EQ(name.substr(0, 6), "sonar-");
    EXPECT_EQ(name[14], '-');
    EXPECT_EQ(session_log::name_for(t, 2), name.substr(0, 21) + "-2.pcap");

    // The temporary stream closes at the end of the statement, so the file exists before the first
    // toggle. Log a then has to take number 2, and b number 3, because a's file is there while a
    // is still recording.
    std::ofstream(name) << "an old log";
    session_log a, b;
    std::ostringstream log;
    ASSERT_TRUE(a.toggle(t, log));
    ASSERT_TRUE(b.toggle(t, log));
    EXPECT_EQ(a.path(), session_log::name_for(t, 2));
    EXPECT_EQ(b.path(), session_log::name_for(t, 3));
    EXPECT_EQ(read_file(name), "an old log");

    frame_origin from;
    from.time_ns = kT0;
    const Bytes f = make_frame(2, 3, 0.0f, 10, 0, 0, 0, 1);
    a.add(from, f.data(), f.size(), log);
    a.add(from, f.data(), f.size(), log);
    // A second toggle ends the recording. The time given now, 5 s later, has no effect on the
    // name, which stays that of the start.
    ASSERT_TRUE(a.toggle(t + 5, log));
    EXPECT_FALSE(a.recording());
    b.stop(log);
    // Compared before the player below is handed the same stream. A log that got no frames still
    // reports its end, with a count of 0.
    EXPECT_EQ(log.str(), "Frame log started: " + session_log::name_for(t, 2) + "\n" +
                             "Frame log started: " + session_log::name_for(t, 3) + "\n" +
                             "Frame log ended: " + session_log::name_for(t, 2) + ", 2 frames\n" +
                             "Frame log ended: " + session_log::name_for(t, 3) + ", 0 frames\n");
    log_player p;
    std::string err;
    ASSERT_TRUE(p.open(session_log::name_for(t, 2), log, &err)) << err;
    // Both frames carry the same reception time, and both are kept: equal times do not make a
    // duplicate.
    EXPECT_EQ(p.frames(), 2u);
}

TEST_F(SessionLog, AFolderThatTakesNoFileIsReported) {
    // The working folder is gone: no file can be made there, not even by root.
    ASSERT_EQ(mkdir("gone", 0755), 0);
    // The folder is entered first and then removed by way of its parent, since rmdir does not
    // accept "." as a path.
    ASSERT_EQ(chdir("gone"), 0);
    ASSERT_EQ(rmdir("../gone"), 0);
    session_log a;
    std::ostringstream log;
    EXPECT_FALSE(a.toggle(1767171723, log));
    EXPECT_FALSE(a.recording());
    EXPECT_NE(log.str().find("Frame log could not be started: sonar-"), std::string::npos) << log.str();
}

}  // namespace
