// The two programs together, as a user runs them: sonarray on the emulated
// platform and the headless viewer echoscope-snapshot, meeting on the loopback of
// the private network namespace. What the board sends must be what the viewer shows.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/viewer.h"
#include "expected_packets.h"
#include "files.h"
#include "group_receiver.h"
#include "system_support.h"

namespace {

constexpr uint32_t kDefaultBlocks = 21;  // frame of the default configuration

std::string make_dir(const TempDir& dir, const char* name) {
    const std::string path = dir.file(name);
    mkdir(path.c_str(), 0755);
    return path;
}

// The picture echoscope draws for `packet` as the n-th frame of a run of the same
// packet (from the second frame on, the marker stands on the peak).
cv::Mat viewer_picture(const Packet& packet, int frames) {
    auto state = std::make_unique<viewer_state>();
    set_callback_state(state.get());
    std::ostringstream log;
    for (int n = 0; n < frames; ++n)
        EXPECT_TRUE(process_frame(*state, packet.data(), packet.size(), nullptr, log).shown);
    set_callback_state(nullptr);
    return state->shown_image.clone();
}

// A packet's index among `want`, or -1.
int index_of(const std::vector<Packet>& want, const Packet& got) {
    const auto it = std::find(want.begin(), want.end(), got);
    return it == want.end() ? -1 : int(it - want.begin());
}

class ReplayedFrame : public ::testing::TestWithParam<const char*> {};

// One frame of the simulated scene, replayed: sonarray (with either engine) must send
// the packet that the reference chain computes here, and the snapshot must be the
// picture the viewer core draws from that packet, pixel for pixel.
TEST_P(ReplayedFrame, SnapshotIsThePictureOfThePacketComputedHere) {
    TempDir dir("sonar-system-replay");
    const std::string board_dir = make_dir(dir, "board"), viewer_dir = make_dir(dir, "viewer");
    std::ofstream(board_dir + "/sonarray.cfg") << default_config();
    const Words frame = scene_frames(platform::builtin_scene(), kDefaultBlocks);
    ASSERT_TRUE(write_words(dir.file("frame.bin"), frame));
    const ExpectedPackets expected(dir.path(), default_config());
    const Packet want = expected.packet(frame);

    GroupReceiver rx;
    ASSERT_TRUE(rx.ok());
    ChildProcess board(board_dir);
    ASSERT_TRUE(board.start(SONARRAY_BIN, {},
                            {{"SONARRAY_REPLAY", dir.file("frame.bin")},
                             {"SONARRAY_ENGINE", GetParam()},
                             {"SONARRAY_PACE", "realtime"}}));
    ChildProcess viewer(viewer_dir);
    ASSERT_TRUE(viewer.start(SNAPSHOT_BIN, {"--frames", "5", "--out", dir.file("snap.png")}));

    const Packet got = rx.receive_frame(10000);
    EXPECT_EQ(got, want) << board.log();
    EXPECT_EQ(viewer.wait_exit(30), 0) << viewer.log();
    board.type("t\n");
    EXPECT_EQ(board.wait_exit(30), 0) << board.log();

    const cv::Mat snap = cv::imread(dir.file("snap.png"), cv::IMREAD_COLOR);
    ASSERT_FALSE(snap.empty());
    const cv::Mat drawn = viewer_picture(want, 5);
    ASSERT_EQ(snap.size(), drawn.size());
    EXPECT_EQ(cv::norm(snap, drawn, cv::NORM_INF), 0.0) << "the snapshot differs from the packet's picture";
}

INSTANTIATE_TEST_SUITE_P(Engines, ReplayedFrame, ::testing::Values("fast", "reference"),
                         [](const auto& info) { return std::string(info.param); });

// A test scene of three reflectors, simulated live: each shows as a bright spot at
// the pixel its range and angle predict (the echo prediction of the scene tests,
// drawn by the viewer's geometry), the marker sits on the strongest, and most of the
// fan is dark. Angles are those of rows 5, 15 and 20, so each echo lies on a row.
TEST(SimulatedScene, EachReflectorShowsAtItsPixelAndTheMarkerOnTheStrongest) {
    struct Target {
        double range, angle, strength;
    };
    const Target targets[] = {{0.60, -29.1667, 0.0020}, {1.00, 12.5, 0.0060},
                              {1.45, 33.3333, 0.0260}};  // the last is twice as loud
    TempDir dir("sonar-system-scene");
    const std::string board_dir = make_dir(dir, "board"), viewer_dir = make_dir(dir, "viewer");
    std::ofstream(board_dir + "/sonarray.cfg") << default_config();
    {
        std::ofstream scene(dir.file("test.scene"));
        scene << "# three reflectors on rows 5, 15 and 20\n";
        for (const Target& t : targets)
            scene << "target " << t.range << " " << t.angle << " " << t.strength << "\n";
        scene << "direct 0.0005\nnoise 0.004\n";
    }
    ChildProcess board(board_dir);
    ASSERT_TRUE(board.start(SONARRAY_BIN, {},
                            {{"SONARRAY_SCENE", dir.file("test.scene")}, {"SONARRAY_PACE", "realtime"}}));
    ChildProcess viewer(viewer_dir);
    ASSERT_TRUE(viewer.start(SNAPSHOT_BIN, {"--frames", "10", "--out", dir.file("snap.png")}));
    ASSERT_EQ(viewer.wait_exit(30), 0) << viewer.log();
    board.type("t\n");
    EXPECT_EQ(board.wait_exit(30), 0) << board.log();

    const cv::Mat snap = cv::imread(dir.file("snap.png"), cv::IMREAD_COLOR);
    ASSERT_EQ(snap.cols, 1000);
    ASSERT_EQ(snap.rows, 500);
    const cv::Mat values = jet_values(snap);

    // Each reflector: the brightest value within 4 pixels of its predicted pixel.
    // (The prediction is good to 3 bins, 1.5 pixels; rows lie 4.2 degrees apart.)
    for (const Target& t : targets) {
        const cv::Point2d at = expected_pixel(t.range, t.angle);
        int brightest = -1;
        for (int i = int(at.y) - 4; i <= int(at.y) + 4; ++i)
            for (int j = int(at.x) - 4; j <= int(at.x) + 4; ++j)
                if (std::hypot(j - at.x, i - at.y) <= 4.0) brightest = std::max(brightest, values.at<int>(i, j));
        EXPECT_GE(brightest, 128) << "reflector at " << t.range << " m, " << t.angle << " deg, pixel " << at;
    }

    // The marker: the white square's centre on the strongest reflector's pixel.
    cv::Point2d sum(0, 0);
    int white = 0;
    for (int i = 0; i < snap.rows; ++i)
        for (int j = 0; j < snap.cols; ++j)
            if (snap.at<cv::Vec3b>(i, j) == cv::Vec3b(255, 255, 255)) {
                sum += cv::Point2d(j, i);
                ++white;
            }
    ASSERT_GT(white, 20);
    const cv::Point2d centre = sum / white;
    const cv::Point2d strongest = expected_pixel(targets[2].range, targets[2].angle);
    EXPECT_LE(cv::norm(centre - strongest), 4.0) << "marker at " << centre << ", strongest at " << strongest;

    // Background: the fan beyond the direct blast (radius 60 px) and away from the
    // spots is mostly below 32.
    int fan = 0, dark = 0;
    for (int i = 0; i < values.rows; ++i)
        for (int j = 0; j < values.cols; ++j) {
            const double r = std::hypot(j - 500.0, double(i));
            const double a = std::atan2(j - 500.0, double(i)) * 180.0 / 3.14159265358979;
            if (r < 60 || r > 495 || std::abs(a) > 48) continue;
            bool near_spot = false;
            for (const Target& t : targets)
                near_spot |= cv::norm(cv::Point2d(j, i) - expected_pixel(t.range, t.angle)) < 25;
            if (near_spot || values.at<int>(i, j) < 0) continue;
            ++fan;
            dark += values.at<int>(i, j) < 32;
        }
    ASSERT_GT(fan, 100000);
    EXPECT_GT(dark, fan * 95 / 100) << dark << " of " << fan << " fan pixels are below 32";
}

// Ten distinct frames replayed at full speed with every 7th capture failing: the
// packets that arrive are exactly those of the frames that did not fail, in order.
TEST(Faults, FailedCaptureEverySeventhFrameLosesExactlyThoseFrames) {
    constexpr uint32_t kFrames = 10;
    TempDir dir("sonar-system-faults");
    std::ofstream(dir.file("sonarray.cfg")) << default_config();
    const Words dump = distinct_frames_dump(kFrames);
    ASSERT_TRUE(write_words(dir.file("dump.bin"), dump));
    const ExpectedPackets expected(dir.path(), default_config());
    std::vector<Packet> want;
    for (uint32_t k = 0; k < kFrames; ++k)
        want.push_back(expected.packet(replay_frame(dump, k, expected.frame_words())));
    for (uint32_t k = 1; k < kFrames; ++k) ASSERT_NE(index_of(want, want[k]), int(k - 1));

    GroupReceiver rx;
    ASSERT_TRUE(rx.ok());
    ChildProcess board(dir.path());
    ASSERT_TRUE(board.start(SONARRAY_BIN, {},
                            {{"SONARRAY_REPLAY", dir.file("dump.bin")},
                             {"SONARRAY_PACE", "max"},
                             {"SONARRAY_FAIL_EVERY", "7"}}));
    // Frame k (from 1) replays dump frame (k - 1) mod 10; follow the frame count from
    // the packets' contents.
    std::vector<uint32_t> frames;  // frame numbers (from 1) of the packets received
    for (int n = 0; n < 40; ++n) {
        const Packet got = rx.receive_frame(10000);
        const int idx = index_of(want, got);
        ASSERT_GE(idx, 0) << "packet " << n << " is no frame of the dump\n" << board.log();
        if (frames.empty()) {
            frames.push_back(uint32_t(idx) + 1);
        } else {
            const uint32_t step = (uint32_t(idx) + kFrames - (frames.back() - 1) % kFrames) % kFrames;
            ASSERT_GE(step, 1u) << "packet " << n << " repeats a frame";
            frames.push_back(frames.back() + step);
        }
    }
    board.type("t\n");
    EXPECT_EQ(board.wait_exit(30), 0) << board.log();

    std::vector<uint32_t> want_frames;
    for (uint32_t k = 1; want_frames.size() < frames.size(); ++k)
        if (k % 7 != 0) want_frames.push_back(k);
    EXPECT_EQ(frames, want_frames);
    EXPECT_GE(count_of(board.log(), "error: failed chirp capture, skipping\n"), frames.back() / 7);
}

}  // namespace

namespace {

// The centre of the white marker square in a snapshot.
cv::Point2d marker_centre(const cv::Mat& snap) {
    cv::Point2d sum(0, 0);
    int white = 0;
    for (int i = 0; i < snap.rows; ++i)
        for (int j = 0; j < snap.cols; ++j)
            if (snap.at<cv::Vec3b>(i, j) == cv::Vec3b(255, 255, 255)) {
                sum += cv::Point2d(j, i);
                ++white;
            }
    EXPECT_GT(white, 20);
    return white ? sum / white : sum;
}

// Two boards in one network, each on a group and port of its own, each hearing one
// reflector of its own; a viewer on each group shows only its own board's echo.
// The first pair uses the defaults on both sides (no options, as before).
TEST(TwoBoards, EachViewerShowsOnlyItsOwnBoard) {
    struct Side {
        const char* group;
        const char* port;
        double range, angle;  // the angles of rows 6 and 18
    };
    const Side sides[] = {{nullptr, nullptr, 0.80, -25.0}, {"239.0.0.2", "6002", 1.30, 25.0}};
    TempDir dir("sonar-system-two-boards");
    std::vector<std::unique_ptr<ChildProcess>> boards, viewers;
    for (std::size_t k = 0; k < 2; ++k) {
        const Side& s = sides[k];
        const std::string tag = std::to_string(k);
        const std::string board_dir = make_dir(dir, ("board" + tag).c_str());
        const std::string viewer_dir = make_dir(dir, ("viewer" + tag).c_str());
        std::ofstream(board_dir + "/sonarray.cfg") << default_config();
        std::ofstream(dir.file("scene" + tag)) << "target " << s.range << " " << s.angle << " 0.02\n";
        std::map<std::string, std::string> env = {{"SONARRAY_SCENE", dir.file("scene" + tag)},
                                                  {"SONARRAY_PACE", "realtime"}};
        std::vector<std::string> args = {"--frames", "8", "--out", dir.file("snap" + tag + ".png")};
        if (s.group) {
            env["SONARRAY_GROUP"] = s.group;
            env["SONARRAY_PORT"] = s.port;
            args.insert(args.end(), {"--group", s.group, "--port", s.port});
        }
        viewers.push_back(std::make_unique<ChildProcess>(viewer_dir));
        ASSERT_TRUE(viewers.back()->start(SNAPSHOT_BIN, args));
        boards.push_back(std::make_unique<ChildProcess>(board_dir));
        ASSERT_TRUE(boards.back()->start(SONARRAY_BIN, {}, env));
    }
    for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(viewers[k]->wait_exit(30), 0) << viewers[k]->log();
    for (auto& b : boards) {
        b->type("t\n");
        EXPECT_EQ(b->wait_exit(30), 0) << b->log();
    }
    for (std::size_t k = 0; k < 2; ++k) {
        const cv::Mat snap = cv::imread(dir.file("snap" + std::to_string(k) + ".png"), cv::IMREAD_COLOR);
        ASSERT_FALSE(snap.empty());
        const cv::Point2d at = marker_centre(snap);
        const cv::Point2d own = expected_pixel(sides[k].range, sides[k].angle);
        const cv::Point2d other = expected_pixel(sides[1 - k].range, sides[1 - k].angle);
        EXPECT_LE(cv::norm(at - own), 4.0) << "viewer " << k << ": marker at " << at << ", own echo at " << own;
        EXPECT_GT(cv::norm(at - other), 100.0) << "viewer " << k;
    }
}

}  // namespace
