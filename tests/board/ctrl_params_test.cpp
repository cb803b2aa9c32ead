// Run configuration: the reader, the derivation, the range checks and the report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "main/board_state.h"
#include "main/comp_table.h"
#include "offload/sds_lib.h"
#include "src/ctrl_params.h"

namespace {

// A configuration file in a fresh temporary directory.
class ConfigFile : public ::testing::Test {
protected:
    // The temporary stream truncates the file and closes at the end of the statement, so the text
    // is on disk before the next readParams. A second call in one test replaces the earlier text
    // rather than adding to it.
    void write(const std::string& text) { std::ofstream(path_) << text; }
    // Must stay declared above path_, which is initialised from it: members are built in order of
    // declaration.
    TempDir dir_{"sonar-cfg"};
    const std::string path_ = dir_.file("sonarray.cfg");
};

// Fourteen fields, one to a line, in the order the reader takes them: cps, mic_num, cic_order,
// pcm_length, chirp_length, frequency, braking, fi0, directions, env_win, env_sf, minval, maxval,
// normalize. As normalize is 0, no curve values follow.
const char* const kInitialFile = "30\n25\n4\n2000\n10\n40000\n0\n-50.0\n25\n50\n2\n0\n24000\n0\n";

// Follows the untouched defaults through the whole derivation. The figures hang together, so a
// changed default usually moves several of them; the notes below show how each one comes about.
TEST(Derivation, InitialValuesGiveTheDefaultFrame) {
    ctrl_params_t q;
    run_derivation d;
    std::string err;
    ASSERT_TRUE(derive_run(q, d, err)) << err;
    EXPECT_EQ(d.chirp.frequency, 40000u);
    // Periods are counted in ticks of 10 ns: 100000000 / 40000 = 2500.
    EXPECT_EQ(d.chirp.period, 2500u);
    // 10 cm of sound at 343 m/s lasts 291.545 us, which is 29154 whole ticks; the fraction is
    // dropped.
    EXPECT_EQ(d.chirp_ticks, 29154u);
    EXPECT_EQ(d.chirp.length, 12u);
    EXPECT_EQ(d.chirp.braking, 0u);
    // 2000 beam samples x 25 = 50000. The capture takes this in blocks of 2500.
    EXPECT_EQ(d.pdm_length, 50000u);
    // A block lasts 1/1920 s, so 1920 / 30 = 64 of them fill a frame period. cnt_min is 50000 /
    // 2500 = 20 blocks plus one spare, and cnt takes it because 21 lies below 64.
    EXPECT_EQ(d.cnt_max, 64u);
    EXPECT_EQ(d.cnt_min, 21u);
    EXPECT_EQ(d.cnt, 21u);
    // The pause is what the capture leaves of the frame period: 33333.3 us - 21 x 520.83 us =
    // 22395.8 us, cut to whole microseconds.
    EXPECT_EQ(d.cnt_wait_usec, 22395u);
    // Range bins in one direction: pcm_length 2000 / env_sf 2.
    EXPECT_EQ(d.eth_out_len, 1000u);
    // One byte for each range bin of each direction and 17 more: 25 x 1000 + 17.
    EXPECT_EQ(d.blen, 25017u);
    EXPECT_EQ(q.pcm_length, 2000u);
}

// The tick count is divided by the 2500 ticks of a period and rounded to nearest, which the three
// cases pin from both sides: 14577 / 2500 = 5.83 gives 6, 29154 / 2500 = 11.66 gives 12, but 58309
// / 2500 = 23.32 gives 23.
TEST(Derivation, ChirpDurationRoundsToWholePeriods) {
    struct Case { uint32_t cm, ticks, periods; };
    for (const Case c : {Case{5, 14577, 6}, Case{10, 29154, 12}, Case{20, 58309, 23}}) {
        ctrl_params_t q;
        q.chirp_length = c.cm;
        run_derivation d;
        std::string err;
        ASSERT_TRUE(derive_run(q, d, err)) << err;
        EXPECT_EQ(d.chirp_ticks, c.ticks) << c.cm << " cm";
        EXPECT_EQ(d.chirp.length, c.periods) << c.cm << " cm";
    }
}

// Capture blocks, clamp and pause over frame rate and beam length: one block more
// than pdm_length needs while it fits the frame period, else the clamp.
TEST(Derivation, CaptureBlocksClampAndPause) {
    // The first line of numbers is the input, the second what derive_run must give. pcm_after is
    // q.pcm_length after the call, since the clamp writes the lowered length back into the
    // caller's parameters.
    struct Case {
        const char* what;
        uint32_t cps, pcm_length;
        uint32_t cnt_max, cnt_min, cnt, pdm_length, pcm_after, eth_out_len, wait_usec;
    };
    // When cnt_min does not fit, cnt becomes cnt_max - 1 and the lengths follow from it. At cps
    // 100: cnt_max is 1920 / 100 = 19, below the 21 needed, so cnt = 18, pdm_length = 18 x 2500 =
    // 45000 and pcm_length = 45000 / 25 = 1800. At cps 960 the same rule leaves a single block.
    const Case cases[] = {
        {"short pcm_length: one block more than needed", 30, 1000, 64, 11, 11, 25000, 1000, 500,
         27604},
        {"the clamp lowers pcm_length", 100, 2000, 19, 21, 18, 45000, 1800, 900, 625},
        {"cps 960: one block, the shortest pause", 960, 2000, 2, 21, 1, 2500, 100, 50, 520},
    };
    for (const Case& c : cases) {
        ctrl_params_t q;
        q.cps = c.cps;
        q.pcm_length = c.pcm_length;
        run_derivation d;
        std::string err;
        ASSERT_TRUE(derive_run(q, d, err)) << c.what << ": " << err;
        EXPECT_EQ(d.cnt_max, c.cnt_max) << c.what;
        EXPECT_EQ(d.cnt_min, c.cnt_min) << c.what;
        EXPECT_EQ(d.cnt, c.cnt) << c.what;
        EXPECT_EQ(d.pdm_length, c.pdm_length) << c.what;
        EXPECT_EQ(q.pcm_length, c.pcm_after) << c.what;
        EXPECT_EQ(d.eth_out_len, c.eth_out_len) << c.what;
        // For example, at cps 100 the period of 10000 us less 18 blocks of 520.83 us leaves 625
        // us.
        EXPECT_EQ(d.cnt_wait_usec, c.wait_usec) << c.what;
    }
}

// The report takes the PCM length from q and the PDM length from its argument, so it shows what
// will really be captured only if it is made after derive_run has lowered q.pcm_length from 2000
// to 1800.
TEST(Derivation, TheReportShowsTheClampedLengths) {
    ctrl_params_t q;
    q.cps = 100;
    run_derivation d;
    std::string err;
    ASSERT_TRUE(derive_run(q, d, err)) << err;
    const std::string report = formatParameters(q, d.pdm_length, d.blen);
    EXPECT_NE(report.find("                   PCM length: 1800\n"), std::string::npos);
    EXPECT_NE(report.find("                   PDM length: 45000\n"), std::string::npos);
}

TEST(Derivation, PacketLimitIsOneIpv4Datagram) {
    // 37 x 1770 + 17 = 65507 fits one datagram; 79 x 829 + 17 = 65508 does not.
    struct Case { uint32_t directions, pcm_length; uint32_t blen; bool ok; };
    // The two cases are one byte apart, so an off-by-one in the limit fails one of them.
    // pcm_length is halved by env_sf 2: 3540 gives 1770 range bins, 1658 gives 829.
    for (const Case c : {Case{37, 3540, 65507, true}, Case{79, 1658, 65508, false}}) {
        ctrl_params_t q;
        q.cps = 10;
        q.directions = c.directions;
        q.pcm_length = c.pcm_length;
        run_derivation d;
        std::string err;
        EXPECT_EQ(derive_run(q, d, err), c.ok) << err;
        // Holds for the refused case as well: blen is filled in before the size is judged, so a
        // caller can still read the length that was too long.
        EXPECT_EQ(d.blen, c.blen);
        EXPECT_EQ(packet_size_ok(d.blen), c.ok) << d.blen;
        if (!c.ok) {
            EXPECT_EQ(err, "ERROR: ethernet packet too long (64k is maximum): directions 79 x 829 "
                           "range bins (pcm_length 1658 / env_sf 2) + 17 = 65508 bytes, above "
                           "the 65507 of one datagram");
        }
    }
}

// Each case spoils the defaults in as few fields as it can and expects the complete message. Where
// a limit depends on other fields, the message names them, so a changed default changes the
// expected text here too.
TEST(Derivation, RefusesValuesTheFrameCannotRestOn) {
    struct Case {
        const char* field;
        void (*set)(ctrl_params_t&);
        const char* message;
    };
    // The setters are lambdas without captures, which is what lets them convert to plain function
    // pointers. Some need a second field: cps = 1 raises the clamp far above 4097, so that the
    // length itself is refused and not a lowered one, and the curve values are set together with a
    // normalize other than 0.
    const Case cases[] = {
        {"cps", [](ctrl_params_t& q) { q.cps = 0; }, "cps = 0 (accepted: 1 to 960)"},
        {"cps", [](ctrl_params_t& q) { q.cps = 961; }, "cps = 961 (accepted: 1 to 960)"},
        {"frequency", [](ctrl_params_t& q) { q.frequency = 0; },
         "frequency = 0 (accepted: 1 to 100000000)"},
        {"frequency", [](ctrl_params_t& q) { q.frequency = 100000001; },
         "frequency = 100000001 (accepted: 1 to 100000000)"},
        {"cic_order", [](ctrl_params_t& q) { q.cic_order = 0; }, "cic_order = 0 (accepted: 1 to 4)"},
        {"cic_order", [](ctrl_params_t& q) { q.cic_order = 5; }, "cic_order = 5 (accepted: 1 to 4)"},
        {"env_win", [](ctrl_params_t& q) { q.env_win = 0; }, "env_win = 0 (accepted: 1 to 2047)"},
        {"env_win", [](ctrl_params_t& q) { q.env_win = 2048; },
         "env_win = 2048 (accepted: 1 to 2047)"},
        {"env_sf", [](ctrl_params_t& q) { q.env_sf = 0; }, "env_sf = 0 (accepted: at least 1)"},
        {"directions", [](ctrl_params_t& q) { q.directions = 0; },
         "directions = 0 (accepted: 1 to 65490)"},
        {"directions", [](ctrl_params_t& q) { q.directions = 4294967295u; },
         "directions = 4294967295 (accepted: 1 to 65490)"},
        {"chirp_length", [](ctrl_params_t& q) { q.chirp_length = 34301; },
         "chirp_length = 34301 (accepted: 0 to 34300)"},
        {"pcm_length", [](ctrl_params_t& q) { q.cps = 1; q.pcm_length = 4097; },
         "pcm_length = 4097 (accepted: 1 to 4096 after the capture clamp)"},
        // 171798692 x 25 would wrap to 4 in 32 bits; the clamp sees it whole. The
        // message says what the user wrote and what the clamp made of it.
        {"pcm_length", [](ctrl_params_t& q) { q.pcm_length = 171798692; },
         "pcm_length = 171798692, lowered by the capture clamp at cps 30 to 6300 (accepted: 1 "
         "to 4096 after the capture clamp)"},
        {"pcm_length", [](ctrl_params_t& q) { q.pcm_length = 9000; },
         "pcm_length = 9000, lowered by the capture clamp at cps 30 to 6300 (accepted: 1 to "
         "4096 after the capture clamp)"},
        {"pcm_length", [](ctrl_params_t& q) { q.pcm_length = 0; }, "pcm_length = 0 (accepted: 1 to 4096)"},
        // Frames nobody could see: rows without a range bin, empty beams, a fan not
        // in front of the array, a scaling without a span, a curve of no number.
        {"env_sf", [](ctrl_params_t& q) { q.pcm_length = 1; },
         "env_sf = 2 (accepted: 1 to pcm_length = 1)"},
        {"env_sf", [](ctrl_params_t& q) { q.env_sf = 2001; },
         "env_sf = 2001 (accepted: 1 to pcm_length = 2000)"},
        {"mic_num", [](ctrl_params_t& q) { q.mic_num = 0; }, "mic_num = 0 (accepted: 1 to 25)"},
        {"mic_num", [](ctrl_params_t& q) { q.mic_num = 4294967295u; },
         "mic_num = 4294967295 (accepted: 1 to 25)"},
        {"fi0", [](ctrl_params_t& q) { q.fi0 = std::nanf(""); }, "fi0 = nan (accepted: -90 to 90 degrees)"},
        {"fi0", [](ctrl_params_t& q) { q.fi0 = -INFINITY; }, "fi0 = -inf (accepted: -90 to 90 degrees)"},
        {"fi0", [](ctrl_params_t& q) { q.fi0 = 180.0f; }, "fi0 = 180 (accepted: -90 to 90 degrees)"},
        {"fi0", [](ctrl_params_t& q) { q.fi0 = 1e30f; }, "fi0 = 1e+30 (accepted: -90 to 90 degrees)"},
        {"maxval", [](ctrl_params_t& q) { q.minval = 24000; },
         "maxval = 24000 (accepted: above minval = 24000)"},
        {"maxval", [](ctrl_params_t& q) { q.maxval = 0; }, "maxval = 0 (accepted: above minval = 0)"},
        {"Y0", [](ctrl_params_t& q) { q.normalize = 1; q.Y0 = INFINITY; },
         "Y0 = inf (accepted: a finite number)"},
        {"V0", [](ctrl_params_t& q) { q.normalize = 2; q.V0 = std::nanf(""); },
         "V0 = nan (accepted: a finite number)"},
        {"treshold", [](ctrl_params_t& q) { q.normalize = 1; q.treshold = -INFINITY; },
         "treshold = -inf (accepted: a finite number)"},
        // The chirp and its capture must fit one frame period (33.3 ms at cps 30, of
        // which the capture of 21 blocks takes 10.9 ms).
        {"chirp_length", [](ctrl_params_t& q) { q.chirp_length = 769; },
         "chirp_length = 769 (accepted: 0 to 768 at cps = 30: the chirp of 22.4 ms and the "
         "capture of 10.9 ms must fit the frame period of 33.3 ms)"},
        {"chirp_length", [](ctrl_params_t& q) { q.cps = 1; q.chirp_length = 34300; },
         "chirp_length = 34300 (accepted: 0 to 33924 at cps = 1: the chirp of 1000.0 ms and the "
         "capture of 10.9 ms must fit the frame period of 1000.0 ms)"},
        {"braking", [](ctrl_params_t& q) { q.braking = 13; },
         "braking = 13 (accepted: 0 to 12, the chirp's periods)"},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each case, because derive_run may change q and one case must not leak
        // into the next.
        ctrl_params_t q;
        c.set(q);
        run_derivation d;
        std::string err;
        EXPECT_FALSE(derive_run(q, d, err)) << c.message;
        // Compared whole, not searched for a part, so rewording a message in derive_run means
        // changing it here as well.
        EXPECT_EQ(err, std::string("Configuration value out of range: ") + c.message);
    }
}

// The counterpart of the refusals above: values that sit on a limit must pass. A chirp_length of
// 768 takes 22.391 ms, and with the capture of 10.938 ms that makes 33.329 ms, just inside the
// 33.333 ms period; 769 is just outside.
TEST(Derivation, AcceptsTheEdgesOfEveryRange) {
    // Each entry is a label for the failure message and a setter applied to fresh defaults. Where
    // two fields are set, the second keeps the case valid or brings the rule into play.
    const std::pair<const char*, void (*)(ctrl_params_t&)> cases[] = {
        {"cps 1", [](ctrl_params_t& q) { q.cps = 1; }},
        {"cps 960", [](ctrl_params_t& q) { q.cps = 960; }},
        {"frequency 1", [](ctrl_params_t& q) { q.frequency = 1; q.chirp_length = 1; }},
        {"frequency 1e8", [](ctrl_params_t& q) { q.frequency = 100000000; }},
        {"cic_order 1", [](ctrl_params_t& q) { q.cic_order = 1; }},
        {"env_win 2047", [](ctrl_params_t& q) { q.env_win = 2047; }},
        {"braking 12", [](ctrl_params_t& q) { q.braking = 12; }},
        {"pcm_length 4096", [](ctrl_params_t& q) { q.cps = 10; q.pcm_length = 4096; }},
        {"chirp_length 768", [](ctrl_params_t& q) { q.chirp_length = 768; }},
        {"mic_num 1", [](ctrl_params_t& q) { q.mic_num = 1; }},
        {"fi0 -90", [](ctrl_params_t& q) { q.fi0 = -90.0f; }},
        {"fi0 90", [](ctrl_params_t& q) { q.fi0 = 90.0f; }},
        {"one direction", [](ctrl_params_t& q) { q.directions = 1; }},
        {"one range bin", [](ctrl_params_t& q) { q.pcm_length = 2; }},
        {"minval below maxval", [](ctrl_params_t& q) { q.minval = 23999; }},
        // Range compensation does not use the linear scaling's levels.
        {"normalize 1, minval 0 maxval 0", [](ctrl_params_t& q) { q.normalize = 1; q.maxval = 0; }},
    };
    for (const auto& c : cases) {
        ctrl_params_t q;
        c.second(q);
        run_derivation d;
        std::string err;
        EXPECT_TRUE(derive_run(q, d, err)) << c.first << ": " << err;
    }
}

TEST_F(ConfigFile, InitialFileReadsTheInitialValues) {
    write(kInitialFile);
    ctrl_params_t q;
    // Two fields are moved off their defaults first, so that the comparison can succeed only if
    // the reader really stores what the file says.
    q.cps = 7;
    q.fi0 = 3.0f;
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    const ctrl_params_t initial;
    // The parameters are compared through their report, with 0 for both derived lengths since
    // nothing is derived here. The report with normalize 0 does not print the curve, so this says
    // nothing about those four fields.
    EXPECT_EQ(formatParameters(q, 0, 0), formatParameters(initial, 0, 0));
}

// A file may end after any field: the seven values given here reach as far as braking. The later
// fields keep what the caller had in q, not the defaults, which is why they are set to other
// values first.
TEST_F(ConfigFile, ShortFileKeepsTheFieldsItDoesNotReach) {
    write("60 24 3 1500 20 41000 1\n");
    ctrl_params_t q;
    q.fi0 = -30.0f;
    q.directions = 9;
    q.maxval = 1234;
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    EXPECT_EQ(q.cps, 60u);
    EXPECT_EQ(q.braking, 1u);
    EXPECT_EQ(q.fi0, -30.0f);
    EXPECT_EQ(q.directions, 9u);
    EXPECT_EQ(q.maxval, 1234u);
}

TEST_F(ConfigFile, CurveValuesAreReadOnlyWhenNormalizeIsSet) {
    ctrl_params_t q;
    q.Y0 = 1.5f;
    q.treshold = 0.25f;
    // With normalize 0 the reader stops after field 14, so the four nines must not reach Y0 to
    // treshold.
    write("30 25 4 2000 10 40000 0 -50 25 50 2 0 24000 0 9 9 9 9");
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    EXPECT_EQ(q.Y0, 1.5f);
    EXPECT_EQ(q.treshold, 0.25f);
    // normalize 1 with the file ending after it: the curve keeps its values.
    write("30 25 4 2000 10 40000 0 -50 25 50 2 0 24000 1");
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    EXPECT_EQ(q.normalize, 1u);
    EXPECT_EQ(q.Y0, 1.5f);
    // Field 18 is the last one read; text after it is ignored, even when it is no number.
    write("30 25 4 2000 10 40000 0 -50 25 50 2 0 24000 1 2.5 -0.01 7 0.5 trailing text");
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    EXPECT_EQ(q.Y0, 2.5f);
    EXPECT_EQ(q.V0, -0.01f);
    EXPECT_EQ(q.K, 7.0f);
    EXPECT_EQ(q.treshold, 0.5f);
}

// Text that is not a number of its field's type is refused with the file, the line
// and the field; a number outside its field's type (negative for an unsigned
// field, above 32 bits) too, rather than wrapping.
TEST_F(ConfigFile, UnreadableTextIsRefusedWithItsLineAndField) {
    // The text is a std::string, not a C string, because one case holds a zero byte and needs its
    // length given.
    struct Case {
        std::string text, message;
    };
    const std::string f = "/sonarray.cfg:";
    // Some literals are split in two on purpose: written together, the digits after \xBF or \0
    // would become part of the escape. In the messages, bytes that cannot be printed appear as \x
    // and two hex digits. 4294967326 is 2^32 + 30, which would pass as a frequency of 30 if it
    // wrapped.
    const Case cases[] = {
        {"30abc 25", "1: cannot read \"30abc\" as field 1 (cps)"},
        {"29.5 25", "1: cannot read \"29.5\" as field 1 (cps)"},
        {"30\n25\nx 2000", "3: cannot read \"x\" as field 3 (cic_order)"},
        {"\xEF\xBB\xBF" "30 25", "1: cannot read \"\\xef\\xbb\\xbf30\" as field 1 (cps)"},
        {std::string("30 2\0" "5", 6), "1: cannot read \"2\\x005\" as field 2 (mic_num)"},
        {"\xEF\xBC\x93\xEF\xBC\x90", "1: cannot read \"\\xef\\xbc\\x93\\xef\\xbc\\x90\" as field 1 (cps)"},
        {"30 25 4 2000 10 40000 0 -50,0", "1: cannot read \"-50,0\" as field 8 (fi0)"},
        {"30 25 4 2000 10 40000 0 0x10", "1: cannot read \"0x10\" as field 8 (fi0)"},
        {"-", "1: cannot read \"-\" as field 1 (cps)"},
        {"-1", "1: \"-1\" is outside field 1 (cps) (accepted: a whole number from 0 to 4294967295)"},
        {"30 25 4 2000 10 4294967326",
         "1: \"4294967326\" is outside field 6 (frequency) (accepted: a whole number from 0 to "
         "4294967295)"},
        {"30 25 4 2000 10 40000 0 1e39",
         "1: \"1e39\" is outside field 8 (fi0) (accepted: a number within single precision "
         "(about 3.4e38))"},
        {"30 25 4 2000 10 40000 0 -50 25 50 2 0 24000 1 2 0.001 3 half",
         "1: cannot read \"half\" as field 18 (treshold)"},
    };
    for (const Case& c : cases) {
        write(c.text);
        ctrl_params_t q;
        std::string error;
        EXPECT_EQ(readParams(path_.c_str(), q, &error), kConfigRefused) << c.message;
        // The message begins with the path and the line number counted from 1, as in
        // "sonarray.cfg:3:" for a bad value on the third line.
        EXPECT_EQ(error, dir_.path() + f + c.message);
    }
}

TEST_F(ConfigFile, LimitsOfTheIntegerTypesAreRead) {
    // The reader checks only that a number fits its type: a plus sign and a minus zero are
    // accepted, and so is a mic_num of 4294967295. Whether a value makes sense is left to
    // derive_run, which refuses this mic_num and a cic_order of 0.
    write("+30 4294967295 -0");
    ctrl_params_t q;
    ASSERT_EQ(readParams(path_.c_str(), q), kConfigRead);
    EXPECT_EQ(q.cps, 30u);
    EXPECT_EQ(q.mic_num, 4294967295u);
    EXPECT_EQ(q.cic_order, 0u);
}

TEST_F(ConfigFile, CommentsRunToTheEndOfTheLine) {
    // A # ends a number even without a space before it, and the rest of its line is skipped,
    // carriage return included. Fields are counted across lines and comments: 3 is field 3, -40.5
    // is field 8 and 9 is field 9.
    write("# sonarray.cfg of the lab bench\n"
          "60   # cps\n"
          "24#mic_num right after the number\n"
          "# a whole line\n"
          "3 1500 20 41000 1 -40.5 # fi0\r\n"
          "9 ## directions\n");
    ctrl_params_t q;
    ASSERT_EQ(readParams(path_.c_str(), q), kConfigRead);
    EXPECT_EQ(q.cps, 60u);
    EXPECT_EQ(q.mic_num, 24u);
    EXPECT_EQ(q.cic_order, 3u);
    EXPECT_EQ(q.fi0, -40.5f);
    EXPECT_EQ(q.directions, 9u);
    // The file ends after directions, so the next field still has its default.
    EXPECT_EQ(q.env_win, ctrl_params_t().env_win);
}

// The file must be a regular one of a bounded size: a FIFO would block the read,
// a device never end it.
TEST_F(ConfigFile, OnlyABoundedRegularFileIsRead) {
    // Nobody opens the other end of this FIFO, so a reader that simply opened it would hang the
    // test instead of failing it.
    ASSERT_EQ(mkfifo((dir_.path() + "/fifo.cfg").c_str(), 0600), 0);
    ctrl_params_t q;
    std::string error;
    EXPECT_EQ(readParams((dir_.path() + "/fifo.cfg").c_str(), q, &error), kConfigRefused);
    EXPECT_EQ(error, dir_.path() + "/fifo.cfg: not a regular file (a FIFO)");
    std::remove((dir_.path() + "/fifo.cfg").c_str());
    EXPECT_EQ(readParams("/dev/zero", q, &error), kConfigRefused);
    EXPECT_EQ(error, "/dev/zero: not a regular file (a character device)");
    // One byte above the limit and nothing but spaces, so the size is the only thing to object to.
    write(std::string(kMaxConfigBytes + 1, ' '));
    EXPECT_EQ(readParams(path_.c_str(), q, &error), kConfigRefused);
    EXPECT_EQ(error, path_ + ": 65537 bytes is larger than the limit of 65536 bytes");
}

// A missing file is a case apart from a refused one: the result is 1, q stays as it was, and
// without an error string to fill the message goes to standard output, ending in a carriage return
// and a line feed.
TEST_F(ConfigFile, MissingFileIsReportedOnStandardOutput) {
    ctrl_params_t q;
    q.cps = 77;
    testing::internal::CaptureStdout();
    EXPECT_EQ(readParams(dir_.file("absent.cfg").c_str(), q), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open config file\r\n");
    EXPECT_EQ(q.cps, 77u);
}

// A normalize of 2 reads and uses the curve like 1, yet the report says OFF for it; only the curve
// lines show that it is in force.
TEST_F(ConfigFile, NormalizeTwoFillsTheTableButReportsOff) {
    write("30 25 4 2000 10 40000 0 -50 25 50 2 0 24000 2 2 0.001 3 0.5");
    ctrl_params_t q;
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    run_derivation d;
    std::string err;
    ASSERT_TRUE(derive_run(q, d, err)) << err;
    board_state board;
    // Copied after derive_run, so the board holds the parameters as the derivation left them,
    // together with the lengths that belong to them.
    board.params = q;
    board.derived = d;
    ASSERT_EQ(takeCompTable(board), 0);
    ASSERT_NE(board.comp_table, nullptr);
    // Entry k is Y0 x exp(V0 x k), and eth_out_len = 1000 makes 999 the last one. The comparison
    // is exact, so the table must be computed in single precision in the same way; K has no part
    // in these values.
    for (uint32_t k : {0u, 1u, 500u, 999u})
        EXPECT_EQ(board.comp_table[k], 2.0f * std::exp(0.001f * static_cast<float>(k))) << k;
    // The reciprocal of the threshold: 1 / 0.5.
    EXPECT_EQ(board.inv_treshold, 2.0f);
    const std::string report = formatParameters(q, d.pdm_length, d.blen);
    EXPECT_NE(report.find("                    normalize: OFF\n"), std::string::npos);
    EXPECT_NE(report.find("                           Y0: 2\n"
                          "                           V0: 0.001\n"
                          "                            K: 3\n"
                          "                     treshold: 0.5\n"),
              std::string::npos);
    // The curve takes the place of the linear scaling, so the two Conversion lines are left out.
    EXPECT_EQ(report.find("Conversion"), std::string::npos);
}

TEST(Report, InitialConfigurationByteForByte) {
    const ctrl_params_t q;
    // The layout is fixed down to its oddities, such as the tab before the RMS sub factor and the
    // missing space in "0periods". Anything that reads or compares this report depends on them.
    const std::string expected =
        "Parameters:\n"
        "                          CPS: 30\n"
        "                    # of mics: 25\n"
        "                    CIC order: 4\n"
        "                   PDM length: 50000\n"
        "                   PCM length: 2000\n"
        "                 Chirp length: 10 cm\n"
        "              Chirp frequency: 40000 Hz\n"
        "              Braking periods: 0periods\n"
        "       BF Init steering angle: -50 Deg\n"
        "           BF # of directions: 25\n"
        "             RMS envelope win: 50\n"
        "\t    RMS envelope sub factor: 2\n"
        "                    normalize: OFF\n"
        "              Conversion min.: 0\n"
        "              Conversion max.: 24000\n"
        "         ethernet packet size: 25017\n";
    // The PDM length and packet size are printed as passed in; formatParameters derives nothing
    // itself.
    EXPECT_EQ(formatParameters(q, 50000, 25017), expected);
    // printParameters must write the very same text to standard error, with nothing added.
    testing::internal::CaptureStderr();
    printParameters(q, 50000, 25017);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

TEST(Report, NormalizeOneSaysOnAndPrintsTheCurve) {
    ctrl_params_t q;
    q.normalize = 1;
    q.Y0 = 1.25f;
    q.V0 = 0.0005f;
    q.K = -2.0f;
    q.treshold = 0.125f;
    // The searched text runs from the normalize line to the packet size without a gap, which also
    // proves that no Conversion line stands between them. Values print in their shortest form: -2,
    // not -2.0.
    const std::string report = formatParameters(q, 50000, 25017);
    EXPECT_NE(report.find("                    normalize: ON\n"
                          "                           Y0: 1.25\n"
                          "                           V0: 0.0005\n"
                          "                            K: -2\n"
                          "                     treshold: 0.125\n"
                          "         ethernet packet size: 25017\n"),
              std::string::npos)
        << report;
}

}  // namespace
