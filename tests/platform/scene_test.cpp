/*
 * Checks the text format of a scene from its lines down to the array words made from it. Text goes
 * through parse_scene and files through load_scene; both fill a Scene passed in by the caller and
 * return false with a message when they refuse, and the refusal tests compare that message to the
 * letter. Device::open has to hand on the same message for a scene named in its settings. Further
 * tests follow a sweeping target with target_angle, hold the shipped files against builtin_scene,
 * and run a source in the order start_cycle, set_frame_time, begin_frame, read_block.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/scene.h"
#include "test_support.h"

namespace {

using platform::Scene;

TEST(SceneReader, BadLinesNameTheFileTheLineAndTheFault) {
    struct Case {
        const char* text;
        const char* message;
    };
    // A number has to use up its whole word and be finite: 0.5x, nan and 1e999, which overflows a
    // double, get the same refusal. The range checks come after that, so 90.5 is read and then
    // found outside.
    const Case cases[] = {
        {"targte 1 0 0.5\n", "room.scene:1: unknown word \"targte\""},
        {"# ok\n\nnoise 0.1\nTarget 1 0 0.5\n", "room.scene:4: unknown word \"Target\""},
        {"target 1 0\n", "room.scene:1: missing value (target takes R ANGLE STRENGTH [SWEEP])"},
        {"target\n", "room.scene:1: missing value (target takes R ANGLE STRENGTH [SWEEP])"},
        {"noise\n", "room.scene:1: missing value (noise takes RMS)"},
        {"direct # strength forgotten\n", "room.scene:1: missing value (direct takes STRENGTH)"},
        {"target 1 0 0.5 10 3\n",
         "room.scene:1: unexpected \"3\" (target takes R ANGLE STRENGTH [SWEEP])"},
        {"noise 0.1 0.2\n", "room.scene:1: unexpected \"0.2\" (noise takes RMS)"},
        {"target one 0 0.5\n", "room.scene:1: \"one\" is not a number"},
        {"target 1 0 0.5x\n", "room.scene:1: \"0.5x\" is not a number"},
        {"target 1 nan 0.5\n", "room.scene:1: \"nan\" is not a number"},
        {"target 1e999 0 0.5\n", "room.scene:1: \"1e999\" is not a number"},
        {"target 1 -1e999 0.5\n", "room.scene:1: \"-1e999\" is not a number"},
        {"target 1 0 0.5 fast\n", "room.scene:1: \"fast\" is not a number"},
        {"target 0 0 0.5\n", "room.scene:1: R 0 is not above 0"},
        {"target -1 0 0.5\n", "room.scene:1: R -1 is not above 0"},
        // Below the normal range, but numbers: the range checks judge them.
        {"target -1e-320 0 0.5\n", "room.scene:1: R -1e-320 is not above 0"},
        {"target 1 0 -1e-320\n", "room.scene:1: STRENGTH -1e-320 is outside 0..1"},
        {"target 1 90.5 0.5\n", "room.scene:1: ANGLE 90.5 is outside -90..90"},
        {"target 1 -91 0.5\n", "room.scene:1: ANGLE -91 is outside -90..90"},
        {"target 1 0 1.01\n", "room.scene:1: STRENGTH 1.01 is outside 0..1"},
        {"target 1 0 -0.1\n", "room.scene:1: STRENGTH -0.1 is outside 0..1"},
        {"noise 2\n", "room.scene:1: RMS 2 is outside 0..1"},
        {"noise -0.01\n", "room.scene:1: RMS -0.01 is outside 0..1"},
        {"direct 1.5\n", "room.scene:1: STRENGTH 1.5 is outside 0..1"},
        {"target 1 0 0.5\r\ntarget 1 0 0.5\r\nbogus\r\n", "room.scene:3: unknown word \"bogus\""},
    };
    for (const Case& c : cases) {
        Scene s;
        std::string error;
        EXPECT_FALSE(platform::parse_scene(c.text, "room.scene", s, error)) << c.text;
        EXPECT_EQ(error, c.message) << c.text;
    }
}

// Values below the normal range of a double are numbers: a subnormal is kept as it
// is, and one below even those is the signed zero it rounds to.
TEST(SceneReader, TinyValuesAreNumbers) {
    struct Case {
        const char* text;
        double angle, noise;
    };
    const Case cases[] = {
        {"target 1 -1e-320 0.5\n", -1e-320, 0.0},
        {"target 1 2.2250738585072e-308 0.5\n", 2.2250738585072e-308, 0.0},
        {"target 1 0 0.5\nnoise 4.9406564584124654e-324\n", 0.0, 4.9406564584124654e-324},
        {"target 1 -1e-400 0.5\nnoise 1e-400\n", -0.0, 0.0},
    };
    for (const Case& c : cases) {
        Scene s;
        std::string error;
        ASSERT_TRUE(platform::parse_scene(c.text, "x", s, error)) << c.text << error;
        ASSERT_EQ(s.targets.size(), 1u);
        EXPECT_EQ(s.targets[0].angle, c.angle) << c.text;
        // -0.0 == 0.0 holds, so the comparison above cannot tell the two zeros apart; -1e-400 has
        // to arrive with its sign bit set.
        EXPECT_EQ(std::signbit(s.targets[0].angle), std::signbit(c.angle)) << c.text;
        EXPECT_EQ(s.noise, c.noise) << c.text;
    }
}

TEST(SceneReader, ReadsTargetsNoiseAndBlast) {
    // A leading tab, a comment after the values and a CRLF ending are accepted. The bounds belong
    // to the ranges: angle 90, strength 1 and strength 0 pass.
    const char* text =
        "# a room\n"
        "target 0.5 -30 0.25      # fixed\r\n"
        "\ttarget 1.2 45 1 20\n"
        "target 2 90 0\n"
        "noise 0.5\n"
        "noise 0.01   # the later line counts\n"
        "direct 0.002\n";
    Scene s;
    std::string error;
    ASSERT_TRUE(platform::parse_scene(text, "x", s, error)) << error;
    ASSERT_EQ(s.targets.size(), 3u);
    EXPECT_EQ(s.targets[0].range, 0.5);
    EXPECT_EQ(s.targets[0].angle, -30.0);
    EXPECT_EQ(s.targets[0].strength, 0.25);
    EXPECT_EQ(s.targets[0].sweep, 0.0);
    EXPECT_EQ(s.targets[1].sweep, 20.0);
    EXPECT_EQ(s.targets[2].angle, 90.0);
    EXPECT_EQ(s.noise, 0.01);
    EXPECT_EQ(s.direct, 0.002);

    // The scene still holds the targets and levels of the text above: reading an empty text
    // succeeds and has to clear them.
    ASSERT_TRUE(platform::parse_scene("", "empty", s, error));
    EXPECT_TRUE(s.targets.empty());
    EXPECT_EQ(s.noise, 0.0);
    EXPECT_EQ(s.direct, 0.0);
}

TEST(SceneReader, FilesAndTheirFaults) {
    platform_test::TempFile good("target 1 10 0.5\n");
    platform_test::TempFile bad("noise 0.1\nwall 1\n");
    Scene s;
    std::string error;
    ASSERT_TRUE(platform::load_scene(good.path(), s, error)) << error;
    ASSERT_EQ(s.targets.size(), 1u);
    EXPECT_EQ(s.targets[0].angle, 10.0);

    // The path takes the place of the name given to parse_scene, so the message points into the
    // file itself.
    EXPECT_FALSE(platform::load_scene(bad.path(), s, error));
    EXPECT_EQ(error, bad.path() + ":2: unknown word \"wall\"");
    EXPECT_FALSE(platform::load_scene("/nonexistent/room.scene", s, error));
    EXPECT_EQ(error, "/nonexistent/room.scene: cannot open: No such file or directory");
    // Only regular files are read. /dev/zero can be opened but never comes to an end, so it has to
    // be refused by its type, not by its content.
    EXPECT_FALSE(platform::load_scene("/tmp", s, error));
    EXPECT_EQ(error, "/tmp: not a regular file (a directory)");
    EXPECT_FALSE(platform::load_scene("/dev/zero", s, error));
    EXPECT_EQ(error, "/dev/zero: not a regular file (a character device)");
}

// Every target costs synthesis time in every frame: a scene holds at most 256, and
// the line that goes beyond is refused.
TEST(SceneReader, TargetsAreCappedWithAClearRefusal) {
    std::string text;
    for (std::size_t k = 0; k < platform::kMaxSceneTargets; ++k) text += "target 1 0 0.1\n";
    Scene s;
    std::string error;
    ASSERT_TRUE(platform::parse_scene(text, "many.scene", s, error)) << error;
    EXPECT_EQ(s.targets.size(), platform::kMaxSceneTargets);
    text += "noise 0.1\ntarget 2 0 0.1\n";
    EXPECT_FALSE(platform::parse_scene(text, "many.scene", s, error));
    EXPECT_EQ(error, "many.scene:258: more than 256 targets (a scene holds at most 256)");
}

TEST(SceneReader, ABadSceneFileFailsTheDevice) {
    platform_test::TempFile bad("target 1 0 0.5\ntarget 1 100 0.5\n");
    platform::Settings settings;
    settings.scene = bad.path();
    std::string error;
    // The scene is read while the device opens, so a bad line gives a null device and the reader's
    // own message.
    EXPECT_EQ(platform::Device::open(settings, error), nullptr);
    EXPECT_EQ(error, bad.path() + ":2: ANGLE 100 is outside -90..90");
}

TEST(SceneTarget, SweepRunsBackAndForthBetweenMinusAndPlusAngle) {
    platform::SceneTarget t;
    t.angle = 30.0;
    // From +30 to -30 is 60 degrees, and the way back makes a period of 12 s. At 13 s the second
    // round is 1 s old: 30 - 10 = 20.
    t.sweep = 10.0;  // 6 s from +30 to -30
    const double times[] = {0.0, 1.5, 3.0, 6.0, 9.0, 12.0, 13.0};
    const double angles[] = {30.0, 15.0, 0.0, -30.0, 0.0, 30.0, 20.0};
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(platform::target_angle(t, times[i]), angles[i], 1e-9) << "t " << times[i];
    t.sweep = 0.0;
    EXPECT_EQ(platform::target_angle(t, 5.0), 30.0);
    // Taken as angle 20 and sweep 5, the target starts at +20 and after 2 s has moved 2 * 5 = 10
    // degrees, to +10.
    t.angle = -20.0;
    t.sweep = -5.0;  // the sign of either does not matter for a sweep
    EXPECT_NEAR(platform::target_angle(t, 2.0), 10.0, 1e-9);
}

}  // namespace

namespace {

TEST(ExampleScenes, EveryShippedSceneReads) {
    // The names are listed by hand: a scene added to the folder is read here only once its name is
    // added too.
    const char* names[] = {"three-reflectors", "sweeping-target", "wall", "noisy", "empty"};
    for (const char* n : names) {
        platform::Scene s;
        std::string error;
        EXPECT_TRUE(platform::load_scene(std::string(SONAR_SCENES_DIR) + "/" + n + ".scene", s, error))
            << error;
    }
}

TEST(ExampleScenes, TheThreeReflectorSceneIsTheBuiltInOne) {
    platform::Scene s;
    std::string error;
    ASSERT_TRUE(platform::load_scene(std::string(SONAR_SCENES_DIR) + "/three-reflectors.scene", s,
                                     error))
        << error;
    const platform::Scene b = platform::builtin_scene();
    // The sizes must match before the loop, which indexes both lists. Targets are compared in
    // order and without tolerance, so the file and builtin_scene have to change together.
    ASSERT_EQ(s.targets.size(), b.targets.size());
    for (std::size_t i = 0; i < s.targets.size(); ++i) {
        EXPECT_EQ(s.targets[i].range, b.targets[i].range);
        EXPECT_EQ(s.targets[i].angle, b.targets[i].angle);
        EXPECT_EQ(s.targets[i].strength, b.targets[i].strength);
        EXPECT_EQ(s.targets[i].sweep, b.targets[i].sweep);
    }
    EXPECT_EQ(s.noise, b.noise);
    EXPECT_EQ(s.direct, b.direct);
}

}  // namespace

namespace {

// Reflectors at the extremes the reader accepts give ordinary frames: no overflowing
// delay, no infinite gain, bits 25..31 clear.
TEST(SceneSource, ExtremeReflectorsGiveOrdinaryFrames) {
    platform::Scene s;
    s.targets = {{1e-12, 0.0, 1.0, 0.0}, {1e300, 90.0, 1.0, 0.0}, {0.3, -90.0, 1.0, 1e300}};
    s.noise = 1.0;
    s.direct = 1.0;
    auto src = platform::make_scene_source(s);
    src->start_cycle(2);
    const std::vector<uint16_t> burst(3000, 0x4001);
    // For the target with a sweep of 1e300, sweep times time is 1e309, beyond the largest double
    // of about 1.8e308.
    src->set_frame_time(1e9);
    src->begin_frame(burst.data(), burst.size());
    // read_block gets only a pointer, so the buffer has to hold a whole block of 2500 words; the
    // loop reads the two blocks announced to start_cycle.
    std::vector<uint32_t> w(2500);
    for (int b = 0; b < 2; ++b) {
        src->read_block(w.data());
        for (uint32_t t = 0; t < w.size(); ++t) ASSERT_EQ(w[t] & 0xFE000000u, 0u);
    }
}

}  // namespace
