#include <gtest/gtest.h>

#include <map>

#include "platform/platform.h"

namespace {

using platform::EngineKind;
using platform::Pace;
using platform::Settings;

using Env = std::map<std::string, std::string>;

bool read(const Env& env, Settings& s, std::string& error) {
    return platform::read_settings(
        [&env](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        s, error);
}

TEST(Settings, NothingSetGivesTheDefaults) {
    Settings s;
    s.fail_every = 7;  // must be overwritten
    std::string error;
    ASSERT_TRUE(read({}, s, error));
    EXPECT_EQ(s.replay, "");
    EXPECT_EQ(s.scene, "");
    EXPECT_EQ(s.pace, Pace::realtime);
    EXPECT_EQ(s.fail_every, 0u);
    EXPECT_EQ(s.engine, EngineKind::fast);
    EXPECT_EQ(s.frames, 0u);
}

TEST(Settings, AcceptedValues) {
    Settings s;
    std::string error;
    ASSERT_TRUE(read({{"SONARRAY_REPLAY", "dump.bin"},
                      {"SONARRAY_SCENE", "room.scene"},
                      {"SONARRAY_PACE", "max"},
                      {"SONARRAY_FAIL_EVERY", "4294967295"},
                      {"SONARRAY_ENGINE", "reference"},
                      {"SONARRAY_FRAMES", "4294967295"}},
                     s, error))
        << error;
    EXPECT_EQ(s.frames, 4294967295u);
    EXPECT_EQ(s.replay, "dump.bin");
    EXPECT_EQ(s.scene, "room.scene");
    EXPECT_EQ(s.pace, Pace::max);
    EXPECT_EQ(s.fail_every, 4294967295u);
    EXPECT_EQ(s.engine, EngineKind::reference);

    ASSERT_TRUE(read({{"SONARRAY_PACE", "realtime"}, {"SONARRAY_ENGINE", "fast"},
                      {"SONARRAY_FAIL_EVERY", "5"}},
                     s, error));
    EXPECT_EQ(s.pace, Pace::realtime);
    EXPECT_EQ(s.engine, EngineKind::fast);
    EXPECT_EQ(s.fail_every, 5u);
    ASSERT_TRUE(read({{"SONARRAY_FRAMES", "1"}}, s, error));
    EXPECT_EQ(s.frames, 1u);
}

TEST(Settings, AnEmptyValueCountsAsNotSet) {
    Settings s;
    std::string error;
    ASSERT_TRUE(read({{"SONARRAY_REPLAY", ""}, {"SONARRAY_PACE", ""}, {"SONARRAY_FAIL_EVERY", ""},
                      {"SONARRAY_ENGINE", ""}, {"SONARRAY_FRAMES", ""}},
                     s, error));
    EXPECT_EQ(s.frames, 0u);
    EXPECT_EQ(s.replay, "");
    EXPECT_EQ(s.pace, Pace::realtime);
    EXPECT_EQ(s.fail_every, 0u);
}

TEST(Settings, RefusedValuesNameTheVariableAndTheValue) {
    struct Case {
        const char* name;
        const char* value;
        const char* message;
    };
    const Case cases[] = {
        {"SONARRAY_PACE", "fast", "SONARRAY_PACE: unknown value \"fast\" (expected realtime or max)"},
        {"SONARRAY_PACE", "Max", "SONARRAY_PACE: unknown value \"Max\" (expected realtime or max)"},
        {"SONARRAY_ENGINE", "gpu",
         "SONARRAY_ENGINE: unknown value \"gpu\" (expected fast or reference)"},
        {"SONARRAY_FAIL_EVERY", "0",
         "SONARRAY_FAIL_EVERY: unknown value \"0\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", "-3",
         "SONARRAY_FAIL_EVERY: unknown value \"-3\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", "+3",
         "SONARRAY_FAIL_EVERY: unknown value \"+3\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", "3x",
         "SONARRAY_FAIL_EVERY: unknown value \"3x\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", " 3",
         "SONARRAY_FAIL_EVERY: unknown value \" 3\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", "4294967296",
         "SONARRAY_FAIL_EVERY: unknown value \"4294967296\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", "99999999999999999999999",
         "SONARRAY_FAIL_EVERY: unknown value \"99999999999999999999999\" (expected a positive "
         "integer)"},
        {"SONARRAY_FRAMES", "0", "SONARRAY_FRAMES: unknown value \"0\" (expected a positive integer)"},
        {"SONARRAY_FRAMES", "-1",
         "SONARRAY_FRAMES: unknown value \"-1\" (expected a positive integer)"},
        {"SONARRAY_FRAMES", "10 ",
         "SONARRAY_FRAMES: unknown value \"10 \" (expected a positive integer)"},
        {"SONARRAY_FRAMES", "4294967296",
         "SONARRAY_FRAMES: unknown value \"4294967296\" (expected a positive integer)"},
    };
    for (const Case& c : cases) {
        Settings s;
        std::string error;
        EXPECT_FALSE(read({{c.name, c.value}}, s, error)) << c.name << "=" << c.value;
        EXPECT_EQ(error, c.message);
    }
}

TEST(Settings, ReadsTheProcessEnvironment) {
    ::setenv("SONARRAY_PACE", "max", 1);
    ::setenv("SONARRAY_FAIL_EVERY", "9", 1);
    Settings s;
    std::string error;
    EXPECT_TRUE(platform::read_settings(s, error)) << error;
    EXPECT_EQ(s.pace, Pace::max);
    EXPECT_EQ(s.fail_every, 9u);
    ::unsetenv("SONARRAY_PACE");
    ::unsetenv("SONARRAY_FAIL_EVERY");
}

}  // namespace

namespace {

TEST(Settings, TrailerGroupAndPort) {
    Settings s;
    std::string error;
    ASSERT_TRUE(read({}, s, error));
    EXPECT_TRUE(s.trailer);
    EXPECT_EQ(s.group, "239.0.0.1");
    EXPECT_EQ(s.port, 6001);
    ASSERT_TRUE(read({{"SONARRAY_TRAILER", "off"}, {"SONARRAY_GROUP", "239.1.2.3"},
                      {"SONARRAY_PORT", "7002"}},
                     s, error))
        << error;
    EXPECT_FALSE(s.trailer);
    EXPECT_EQ(s.group, "239.1.2.3");
    EXPECT_EQ(s.port, 7002);
    ASSERT_TRUE(read({{"SONARRAY_TRAILER", "on"}}, s, error));
    EXPECT_TRUE(s.trailer);

    const std::pair<Env, const char*> refused[] = {
        {{{"SONARRAY_TRAILER", "no"}}, "SONARRAY_TRAILER: unknown value \"no\" (expected on or off)"},
        {{{"SONARRAY_GROUP", "10.0.0.1"}},
         "SONARRAY_GROUP: \"10.0.0.1\" is not a multicast group (224.0.0.0 to 239.255.255.255)"},
        {{{"SONARRAY_GROUP", "239.0.0"}},
         "SONARRAY_GROUP: \"239.0.0\" is not an IPv4 address (four numbers 0 to 255, as 239.0.0.1)"},
        {{{"SONARRAY_PORT", "0"}}, "SONARRAY_PORT: \"0\" is not a UDP port (1 to 65535)"},
        {{{"SONARRAY_PORT", "70000"}}, "SONARRAY_PORT: \"70000\" is not a UDP port (1 to 65535)"},
    };
    for (const auto& r : refused) {
        Settings t;
        std::string why;
        EXPECT_FALSE(read(r.first, t, why));
        EXPECT_EQ(why, r.second);
    }
}

}  // namespace
