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
    std::ostringstream log;
    for (int n = 0; n < frames; ++n)
        EXPECT_TRUE(process_frame(*state, packet.data(), packet.size(), nullptr, log).shown);
    return state->shown_image.clone();
}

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
    ASSERT_TRUE(viewer.start(SNAPSHOT_BIN, {"--bare", "--frames", "5", "--out", dir.file("snap.png")}));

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
    ASSERT_TRUE(viewer.start(SNAPSHOT_BIN, {"--bare", "--frames", "10", "--out", dir.file("snap.png")}));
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
    const cv::Point2d centre = marker_centre(snap);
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
        std::vector<std::string> args = {"--bare", "--frames", "8", "--out", dir.file("snap" + tag + ".png")};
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

namespace {

struct OverlayCase {
    const char* name;
    bool trailer;  // the board's SONARRAY_TRAILER
    bool bare;     // the snapshot's --bare
};

class SnapshotOverlay : public ::testing::TestWithParam<OverlayCase> {};

// The green channel's largest value within a pixel of p: the blended white lines
// carry much, the dark fan (JET of low levels) none.
int green_near(const cv::Mat& m, cv::Point2d p) {
    int best = 0;
    for (int di = -1; di <= 1; ++di)
        for (int dj = -1; dj <= 1; ++dj)
            best = std::max(best, int(m.at<cv::Vec3b>(int(std::lround(p.y)) + di,
                                                      int(std::lround(p.x)) + dj)[1]));
    return best;
}

cv::Point2d polar_pixel(double d, double angle_deg) {
    const double a = angle_deg * 3.14159265358979 / 180.0;
    return {500.0 + d * std::sin(a), d * std::cos(a)};
}

// A replayed frame of the built-in scene, snapshots with and without the overlay,
// from a board with and without the trailer. The rings lie at the radius the scale
// gives their range (metres from the trailer, bins without one), the spokes every 10
// degrees, probed in the dark parts of the fan; the bare picture has neither.
TEST_P(SnapshotOverlay, RingsAndSpokesWhereTheGeometryPutsThem) {
    const OverlayCase& c = GetParam();
    TempDir dir("sonar-system-overlay");
    const std::string board_dir = make_dir(dir, "board"), viewer_dir = make_dir(dir, "viewer");
    std::ofstream(board_dir + "/sonarray.cfg") << default_config();
    ASSERT_TRUE(write_words(dir.file("frame.bin"), scene_frames(platform::builtin_scene(), kDefaultBlocks)));
    const ExpectedPackets expected(dir.path(), default_config());
    const sonar::frame_trailer t = expected.trailer();

    ChildProcess viewer(viewer_dir);
    std::vector<std::string> args = {"--frames", "5", "--out", dir.file("snap.png")};
    if (c.bare) args.push_back("--bare");
    ASSERT_TRUE(viewer.start(SNAPSHOT_BIN, args));
    ASSERT_TRUE(viewer.wait_log("Socket set to timeout")) << viewer.log();
    ChildProcess board(board_dir);
    ASSERT_TRUE(board.start(SONARRAY_BIN, {},
                            {{"SONARRAY_REPLAY", dir.file("frame.bin")},
                             {"SONARRAY_TRAILER", c.trailer ? "on" : "off"},
                             {"SONARRAY_PACE", "realtime"}}));
    EXPECT_EQ(viewer.wait_exit(30), 0) << viewer.log();
    board.type("t\n");
    EXPECT_EQ(board.wait_exit(30), 0) << board.log();
    const cv::Mat snap = cv::imread(dir.file("snap.png"), cv::IMREAD_COLOR);
    ASSERT_EQ(snap.size(), cv::Size(1000, 500));

    // Rings: 0.25 m apart with the trailer, 200 bins without; probed at -15 degrees.
    std::vector<double> radii;
    if (c.trailer) {
        for (double r : {0.5, 1.0, 1.5}) radii.push_back((r - t.range0_m) / t.bin_m * 0.5);
    } else {
        for (double bins : {200.0, 400.0, 800.0}) radii.push_back(bins * 0.5);
    }
    for (double d : radii) {
        if (c.bare) {
            EXPECT_LT(green_near(snap, polar_pixel(d, -15.0)), 40) << "radius " << d;
        } else {
            EXPECT_GT(green_near(snap, polar_pixel(d, -15.0)), 90) << "ring at radius " << d;
            EXPECT_LT(green_near(snap, polar_pixel(d + 6.0, -15.0)), 40) << "beside radius " << d;
        }
    }
    // Spokes at -40 and -20 degrees, none at -35 and -15.
    for (int a : {-40, -20}) {
        if (c.bare) {
            EXPECT_LT(green_near(snap, polar_pixel(380.0, a)), 40) << a;
        } else {
            EXPECT_GT(green_near(snap, polar_pixel(380.0, a)), 90) << "spoke " << a;
            EXPECT_LT(green_near(snap, polar_pixel(380.0, a + 5.0)), 40) << a + 5;
        }
    }
    // The label that says there is no trailer, bottom left (outside the fan).
    double lo = 0, hi = 0;
    cv::minMaxLoc(snap(cv::Rect(8, 470, 200, 25)).reshape(1), &lo, &hi);
    EXPECT_EQ(hi > 200.0, !c.bare && !c.trailer) << "bottom-left corner's brightest value " << hi;
}

INSTANTIATE_TEST_SUITE_P(
    TrailerAndBare, SnapshotOverlay,
    ::testing::Values(OverlayCase{"TrailerOverlay", true, false}, OverlayCase{"TrailerBare", true, true},
                      OverlayCase{"BareFrameOverlay", false, false}, OverlayCase{"BareFrameBare", false, true}),
    [](const ::testing::TestParamInfo<OverlayCase>& i) { return std::string(i.param.name); });

}  // namespace
