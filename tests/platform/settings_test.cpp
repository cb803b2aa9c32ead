/*
 * Checks how settings are read from environment variables. Apart from the last test, the variables
 * come from an Env, a small table of names and values turned into a lookup, so the results do not
 * depend on what is set outside. A reading either fills the object passed in or returns false with
 * a message naming the variable, the value and what was expected.
 */
#include <gtest/gtest.h>


#include "env_lookup.h"
#include "platform/platform.h"
#include "settings/env_settings.h"

namespace {

using platform::Pace;
using platform::Settings;

using settings_test::Env;

// Goes through the overload that takes a lookup; the two-argument one in the last test asks the
// process itself.
bool read(const Env& env, Settings& s, std::string& error) {
    return platform::read_settings(settings_test::lookup_in(env), s, error);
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
}

TEST(Settings, AcceptedValues) {
    Settings s;
    std::string error;
    // 4294967295 is 2^32 - 1, the largest count accepted; the refusals below go on one higher.
    ASSERT_TRUE(read({{"SONARRAY_REPLAY", "dump.bin"},
                      {"SONARRAY_SCENE", "room.scene"},
                      {"SONARRAY_PACE", "max"},
                      {"SONARRAY_FAIL_EVERY", "4294967295"},
                      {"SONARRAY_STALL_AFTER", "12"}},
                     s, error))
        << error;
    EXPECT_EQ(s.stall_after, 12u);
    EXPECT_EQ(s.replay, "dump.bin");
    EXPECT_EQ(s.scene, "room.scene");
    EXPECT_EQ(s.pace, Pace::max);
    EXPECT_EQ(s.fail_every, 4294967295u);

    // The same Settings is read into again, so the max of the first reading has to give way.
    ASSERT_TRUE(read({{"SONARRAY_PACE", "realtime"}, {"SONARRAY_FAIL_EVERY", "5"}}, s, error));
    EXPECT_EQ(s.pace, Pace::realtime);
    EXPECT_EQ(s.fail_every, 5u);
}

TEST(Settings, AnEmptyValueCountsAsNotSet) {
    Settings s;
    std::string error;
    // An empty count would not pass as a positive integer, so emptiness has to be looked at before
    // the value is parsed.
    ASSERT_TRUE(read({{"SONARRAY_REPLAY", ""}, {"SONARRAY_PACE", ""}, {"SONARRAY_FAIL_EVERY", ""}},
                     s, error));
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
    // Words are matched with their case, and a count is digits only: a sign, a blank or a trailing
    // letter is refused, not skipped. 0 is refused too; leaving the variable unset is how
    // fail_every becomes 0. 4294967296 is 2^32 and would wrap to 0 in 32 bits, and the last value
    // does not fit 64 bits either.
    const Case cases[] = {
        {"SONARRAY_PACE", "fast", "SONARRAY_PACE: unknown value \"fast\" (expected realtime or max)"},
        {"SONARRAY_PACE", "Max", "SONARRAY_PACE: unknown value \"Max\" (expected realtime or max)"},
        {"SONARRAY_FAIL_EVERY", "0",
         "SONARRAY_FAIL_EVERY: unknown value \"0\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", "-3",
         "SONARRAY_FAIL_EVERY: unknown value \"-3\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", "+3",
         "SONARRAY_FAIL_EVERY: unknown value \"+3\" (expected a positive integer)"},
        {"SONARRAY_STALL_AFTER", "0",
         "SONARRAY_STALL_AFTER: unknown value \"0\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", "3x",
         "SONARRAY_FAIL_EVERY: unknown value \"3x\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", " 3",
         "SONARRAY_FAIL_EVERY: unknown value \" 3\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", "4294967296",
         "SONARRAY_FAIL_EVERY: unknown value \"4294967296\" (expected a positive integer)"},
        {"SONARRAY_FAIL_EVERY", "99999999999999999999999",
         "SONARRAY_FAIL_EVERY: unknown value \"99999999999999999999999\" (expected a positive "
         "integer)"},
    };
    for (const Case& c : cases) {
        Settings s;
        std::string error;
        EXPECT_FALSE(read({{c.name, c.value}}, s, error)) << c.name << "=" << c.value;
        EXPECT_EQ(error, c.message);
    }
}

// The one reader under every setting of a few words: the refusal lists them all.
TEST(Settings, AWordSettingListsItsWords) {
    enum class Fruit { apple, pear, plum };
    const settings::Word<Fruit> fruits[] = {
        {"apple", Fruit::apple}, {"pear", Fruit::pear}, {"plum", Fruit::plum}};
    Fruit f = Fruit::apple;
    std::string error;
    const Env plum{{"FRUIT", "plum"}}, unset{{"FRUIT", ""}}, other{{"FRUIT", "fig"}};
    EXPECT_TRUE(settings::read_word(settings_test::lookup_in(plum), "FRUIT", fruits, f, error));
    EXPECT_EQ(f, Fruit::plum);
    // An empty value keeps what f held, plum; read_word itself sets no default.
    EXPECT_TRUE(settings::read_word(settings_test::lookup_in(unset), "FRUIT", fruits, f, error));
    EXPECT_EQ(f, Fruit::plum);
    // A refusal leaves f alone as well. The message joins the words with commas and a final "or".
    EXPECT_FALSE(settings::read_word(settings_test::lookup_in(other), "FRUIT", fruits, f, error));
    EXPECT_EQ(error, "FRUIT: unknown value \"fig\" (expected apple, pear or plum)");
    EXPECT_EQ(f, Fruit::plum);
}

TEST(Settings, ReadsTheProcessEnvironment) {
    ::setenv("SONARRAY_PACE", "max", 1);
    ::setenv("SONARRAY_FAIL_EVERY", "9", 1);
    Settings s;
    std::string error;
    // EXPECT and not ASSERT: a failed ASSERT would leave the test before the unsetenv calls, and
    // the variables would stay set for later tests in this process.
    EXPECT_TRUE(platform::read_settings(s, error)) << error;
    EXPECT_EQ(s.pace, Pace::max);
    EXPECT_EQ(s.fail_every, 9u);
    ::unsetenv("SONARRAY_PACE");
    ::unsetenv("SONARRAY_FAIL_EVERY");
}

}  // namespace
