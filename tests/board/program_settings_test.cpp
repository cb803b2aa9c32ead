// The board program's own SONARRAY_* settings.
#include <gtest/gtest.h>

#include <string>

#include "main/program_settings.h"
#include "env_lookup.h"

namespace {

using settings_test::Env;

// Runs read_program_settings against the given pairs through lookup_in and hands back its result
// unchanged. The caller owns s and error, so a test can pass the same s to several reads and see
// whether values from an earlier read survive.
bool read(const Env& env, program_settings& s, std::string& error) {
    return read_program_settings(settings_test::lookup_in(env), s, error);
}

TEST(ProgramSettings, NothingSetGivesTheDefaults) {
    program_settings s;
    s.frames = 7;  // must be overwritten
    std::string error;
    ASSERT_TRUE(read({}, s, error));
    EXPECT_EQ(s.engine, engine_kind::fast);
    EXPECT_EQ(s.frames, 0u);
    EXPECT_EQ(s.status_every, 0u);
}

TEST(ProgramSettings, EngineAndFrameCount) {
    program_settings s;
    std::string error;
    // 4294967295 is 2^32 - 1, the largest count accepted; the refusal table below tries the next
    // integer up.
    ASSERT_TRUE(read({{"SONARRAY_ENGINE", "reference"}, {"SONARRAY_FRAMES", "4294967295"}}, s,
                     error))
        << error;
    EXPECT_EQ(s.engine, engine_kind::reference);
    EXPECT_EQ(s.frames, 4294967295u);
    ASSERT_TRUE(read({{"SONARRAY_STATUS_EVERY", "10"}}, s, error)) << error;
    EXPECT_EQ(s.status_every, 10u);
    ASSERT_TRUE(read({{"SONARRAY_ENGINE", "fast"}, {"SONARRAY_FRAMES", "1"}}, s, error));
    EXPECT_EQ(s.engine, engine_kind::fast);
    EXPECT_EQ(s.frames, 1u);
    // An empty value counts as unset, not as a bad value. The previous read left frames at 1, so
    // the 0 expected here also shows that the default is written again.
    ASSERT_TRUE(read({{"SONARRAY_ENGINE", ""}, {"SONARRAY_FRAMES", ""}}, s, error));
    EXPECT_EQ(s.engine, engine_kind::fast);
    EXPECT_EQ(s.frames, 0u);
}

TEST(ProgramSettings, RefusedValuesNameTheVariableAndTheValue) {
    struct Case {
        const char* name;
        const char* value;
        const char* message;
    };
    // Each row sets one variable, so the message must come from that one. A frame count or status
    // interval of 0 is what an unset variable yields, yet writing "0" explicitly is refused. "10 "
    // and "2.5" show that a valid leading number is not enough, and 4294967296 would wrap to 0 if
    // cut to 32 bits.
    const Case cases[] = {
        {"SONARRAY_ENGINE", "gpu",
         "SONARRAY_ENGINE: unknown value \"gpu\" (expected fast or reference)"},
        {"SONARRAY_FRAMES", "0", "SONARRAY_FRAMES: unknown value \"0\" (expected a positive integer)"},
        {"SONARRAY_STATUS_EVERY", "0",
         "SONARRAY_STATUS_EVERY: unknown value \"0\" (expected a positive number of seconds)"},
        {"SONARRAY_STATUS_EVERY", "2.5",
         "SONARRAY_STATUS_EVERY: unknown value \"2.5\" (expected a positive number of seconds)"},
        {"SONARRAY_FRAMES", "-1",
         "SONARRAY_FRAMES: unknown value \"-1\" (expected a positive integer)"},
        {"SONARRAY_FRAMES", "10 ",
         "SONARRAY_FRAMES: unknown value \"10 \" (expected a positive integer)"},
        {"SONARRAY_FRAMES", "4294967296",
         "SONARRAY_FRAMES: unknown value \"4294967296\" (expected a positive integer)"},
    };
    for (const Case& c : cases) {
        // Fresh objects for each row, so a message left by the row before cannot satisfy the
        // comparison.
        program_settings s;
        std::string error;
        EXPECT_FALSE(read({{c.name, c.value}}, s, error)) << c.name << "=" << c.value;
        EXPECT_EQ(error, c.message);
    }
}

TEST(ProgramSettings, TrailerGroupAndPort) {
    program_settings s;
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
    // The previous read left trailer false, so true here cannot be a leftover value.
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
        program_settings t;
        std::string why;
        EXPECT_FALSE(read(r.first, t, why));
        EXPECT_EQ(why, r.second);
    }
}

}  // namespace

TEST(ProgramSettings, DecibelSpanAndImagingMode) {
    program_settings s;
    std::string error;
    ASSERT_TRUE(read({}, s, error));
    // Zero lies outside the accepted span of 10 to 90, so it cannot be mistaken for a value
    // someone set.
    EXPECT_EQ(s.log_db, 0.0f);  // unset: the configured conversion
    EXPECT_EQ(s.imaging, beam_imaging::das);
    ASSERT_TRUE(read({{"SONARRAY_LOG_DB", "60"}, {"SONARRAY_IMAGING", "cf"}}, s, error)) << error;
    EXPECT_EQ(s.log_db, 60.0f);
    EXPECT_EQ(s.imaging, beam_imaging::cf);
    // Both ends of the range are accepted: 10 here and 90.0 in the next read.
    ASSERT_TRUE(read({{"SONARRAY_LOG_DB", "10"}, {"SONARRAY_IMAGING", "das"}}, s, error)) << error;
    EXPECT_EQ(s.log_db, 10.0f);
    EXPECT_EQ(s.imaging, beam_imaging::das);
    ASSERT_TRUE(read({{"SONARRAY_LOG_DB", "90.0"}}, s, error)) << error;
    EXPECT_EQ(s.log_db, 90.0f);
    // 42.5 has an exact binary form, so comparing floats with EXPECT_EQ is sound here.
    ASSERT_TRUE(read({{"SONARRAY_LOG_DB", "42.5"}}, s, error)) << error;
    EXPECT_EQ(s.log_db, 42.5f);
}

TEST(ProgramSettings, RefusedDecibelSpansAndModes) {
    // 9.99 and 90.01 sit just outside the limits. "6e1" and "0x3C" both mean 60 to strtof, so they
    // are refused for their spelling, not their size. "nan" compares false with both limits, so a
    // check for below 10 or above 90 would not catch it by itself.
    const char* const spans[] = {"9.99", "90.01", "0", "-60", "60dB", "6e1", "nan", "inf",
                                 " 60", ".", "1.2.3", "0x3C"};
    for (const char* v : spans) {
        program_settings s;
        std::string error;
        EXPECT_FALSE(read({{"SONARRAY_LOG_DB", v}}, s, error)) << v;
        EXPECT_EQ(error, std::string("SONARRAY_LOG_DB: unknown value \"") + v +
                             "\" (expected a number of decibels from 10 to 90)");
    }
    program_settings s;
    std::string error;
    // An unknown mode makes the read fail; it does not fall back to das, the default.
    EXPECT_FALSE(read({{"SONARRAY_IMAGING", "dmas"}}, s, error));
    EXPECT_EQ(error, "SONARRAY_IMAGING: unknown value \"dmas\" (expected das or cf)");
}
