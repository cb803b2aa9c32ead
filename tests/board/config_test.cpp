// Run configuration: the reader, the derivation, the range checks and the report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "main/comp_table.h"
#include "offload/sds_lib.h"
#include "src/ctrl_params.h"

namespace {

// A configuration file in a fresh temporary directory.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the template has to be a writable array and
        // not a pointer to a string literal.
        char tmpl[] = "/tmp/sonar-cfg-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/sonarray.cfg";
    }
    // The file goes first because rmdir removes only an empty directory. A test that leaves a
    // second file in dir_ would leave the directory behind, as neither result is checked. A test
    // that wrote nothing is fine: remove then simply fails.
    void TearDown() override {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the test calls readParams. Opening it truncates, so a test can write several
    // configurations one after another.
    void write(const std::string& text) { std::ofstream(path_) << text; }
    std::string dir_, path_;
};

// One value a line, in the order the reader expects: cps, mic_num, cic_order, pcm_length,
// chirp_length, frequency, braking, fi0, directions, env_win, env_sf, conversion minimum and
// maximum, normalize. Other tests put the values on one line, as any white space separates them.
const char* const kInitialFile = "30\n25\n4\n2000\n10\n40000\n0\n-50.0\n25\n50\n2\n0\n24000\n0\n";

// The numbers follow from 100 MHz chirp ticks, a 4.8 MHz PDM clock and blocks of 2500 PDM words.
// The period is 1e8 / 40000 = 2500 ticks, and 10 cm at 343 m/s is 29154 ticks. A frame at cps 30
// is 160000 PDM clocks, or 64 blocks; 2000 PCM samples x 25 = 50000 words need 20 blocks, plus
// one.
TEST(Derivation, InitialValuesGiveTheDefaultFrame) {
    ctrl_params_t q;
    run_derivation d;
    std::string err;
    ASSERT_TRUE(derive_run(q, d, err)) << err;
    EXPECT_EQ(d.chirp.frequency, 40000u);
    EXPECT_EQ(d.chirp.period, 2500u);
    EXPECT_EQ(d.chirp_ticks, 29154u);
    EXPECT_EQ(d.chirp.length, 12u);
    EXPECT_EQ(d.chirp.braking, 0u);
    EXPECT_EQ(d.pdm_length, 50000u);
    EXPECT_EQ(d.cnt_max, 64u);
    EXPECT_EQ(d.cnt_min, 21u);
    EXPECT_EQ(d.cnt, 21u);
    // The pause is what the frame has left after the capture: 160000 - 21 x 2500 = 107500 clocks,
    // which is 22395.8 microseconds at 4.8 MHz, cut to whole microseconds.
    EXPECT_EQ(d.cnt_wait_usec, 22395u);
    EXPECT_EQ(d.eth_out_len, 1000u);
    // 25 directions x 1000 output samples (2000 / env_sf 2) + 17 bytes.
    EXPECT_EQ(d.blen, 25017u);
    EXPECT_EQ(q.pcm_length, 2000u);
}

// The ticks are cut to a whole number, then divided by the 2500-tick period and rounded to the
// nearest: 14577 gives 5.83, so 6; 29154 gives 11.66, so 12; 58309 gives 23.32, so 23. The last
// case is the one that would fail if the division rounded up.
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

// 1000 x 25 = 25000 words fill exactly 10 blocks, and the capture still takes an eleventh.
TEST(Derivation, ShortPcmLengthTakesOneBlockMoreThanNeeded) {
    ctrl_params_t q;
    q.pcm_length = 1000;
    run_derivation d;
    std::string err;
    ASSERT_TRUE(derive_run(q, d, err)) << err;
    EXPECT_EQ(d.pdm_length, 25000u);
    EXPECT_EQ(d.cnt, 11u);
}

// At cps 100 a frame is 48000 clocks, 19 whole blocks, and one of them is held back, so 18 remain
// where the requested length wants 21. The lengths then follow from the blocks: 18 x 2500 = 45000
// words, 45000 / 25 = 1800 samples. derive_run writes the lowered pcm_length back into q, so the
// parameters must be reported after it, not before.
TEST(Derivation, CaptureClampLowersPcmLengthAndTheReportSaysSo) {
    ctrl_params_t q;
    q.cps = 100;
    run_derivation d;
    std::string err;
    ASSERT_TRUE(derive_run(q, d, err)) << err;
    EXPECT_EQ(d.cnt_max, 19u);
    EXPECT_EQ(d.cnt_min, 21u);
    EXPECT_EQ(d.cnt, 18u);
    EXPECT_EQ(d.pdm_length, 45000u);
    EXPECT_EQ(q.pcm_length, 1800u);
    EXPECT_EQ(d.eth_out_len, 900u);
    // 48000 - 45000 = 3000 clocks at 4.8 MHz.
    EXPECT_EQ(d.cnt_wait_usec, 625u);
    const std::string report = formatParameters(q, d.pdm_length, d.blen);
    EXPECT_NE(report.find("                   PCM length: 1800\n"), std::string::npos);
    EXPECT_NE(report.find("                   PDM length: 45000\n"), std::string::npos);
}

TEST(Derivation, PacketLimitIsOneIpv4Datagram) {
    // 37 x 1770 + 17 = 65507 fits one datagram; 79 x 829 + 17 = 65508 does not.
    struct Case { uint32_t directions, pcm_length; uint32_t blen; bool ok; };
    for (const Case c : {Case{37, 3540, 65507, true}, Case{79, 1658, 65508, false}}) {
        ctrl_params_t q;
        q.cps = 10;
        q.directions = c.directions;
        q.pcm_length = c.pcm_length;
        run_derivation d;
        std::string err;
        // derive_run accepts both cases, including the one that is a byte too long. The datagram
        // limit is checked only by packet_size_ok, so a caller has to ask it separately.
        ASSERT_TRUE(derive_run(q, d, err)) << err;
        EXPECT_EQ(d.blen, c.blen);
        EXPECT_EQ(packet_size_ok(d.blen), c.ok) << d.blen;
    }
}

// Some limits come straight from the arithmetic. At cps 961 a frame holds only one whole block,
// and holding one back leaves none. A frequency above 1e8 would make the period 0 ticks. 65490
// directions is 65507 - 17, one byte for each direction. 34300 cm is one second of sound.
TEST(Derivation, RefusesValuesTheFrameCannotRestOn) {
    struct Case {
        const char* field;
        // A lambda without captures converts to this plain function pointer.
        void (*set)(ctrl_params_t&);
        const char* message;
    };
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
         "pcm_length = 4097 (accepted: 0 to 4096 after the capture clamp)"},
        // 171798692 x 25 wraps to 4 in 32 bits: the clamp does not catch it, the check does.
        {"pcm_length", [](ctrl_params_t& q) { q.pcm_length = 171798692; },
         "pcm_length = 171798692 (accepted: 0 to 4096 after the capture clamp)"},
        {"braking", [](ctrl_params_t& q) { q.braking = 13; },
         "braking = 13 (accepted: 0 to 12, the chirp's periods)"},
    };
    for (const Case& c : cases) {
        // Each case starts again from the initial values, so the value it sets is the only change
        // and the message must name that field.
        ctrl_params_t q;
        c.set(q);
        run_derivation d;
        std::string err;
        EXPECT_FALSE(derive_run(q, d, err)) << c.message;
        // The whole text is compared, so rewording a message or changing a limit in derive_run
        // means changing this table too.
        EXPECT_EQ(err, std::string("Configuration value out of range: ") + c.message);
    }
}

// The counterpart of the refusals, to catch a limit that is one too strict. Braking 12 passes
// because the initial chirp has 12 periods. A chirp of 34300 cm passes although it lasts a second,
// far longer than a frame at cps 30: the two are not compared.
TEST(Derivation, AcceptsTheEdgesOfEveryRange) {
    const std::pair<const char*, void (*)(ctrl_params_t&)> cases[] = {
        {"cps 1", [](ctrl_params_t& q) { q.cps = 1; }},
        {"cps 960", [](ctrl_params_t& q) { q.cps = 960; }},
        {"frequency 1", [](ctrl_params_t& q) { q.frequency = 1; q.chirp_length = 1; }},
        {"frequency 1e8", [](ctrl_params_t& q) { q.frequency = 100000000; }},
        {"cic_order 1", [](ctrl_params_t& q) { q.cic_order = 1; }},
        {"env_win 2047", [](ctrl_params_t& q) { q.env_win = 2047; }},
        {"braking 12", [](ctrl_params_t& q) { q.braking = 12; }},
        {"pcm_length 4096", [](ctrl_params_t& q) { q.cps = 10; q.pcm_length = 4096; }},
        {"chirp_length 34300", [](ctrl_params_t& q) { q.chirp_length = 34300; }},
    };
    for (const auto& c : cases) {
        ctrl_params_t q;
        c.second(q);
        run_derivation d;
        std::string err;
        EXPECT_TRUE(derive_run(q, d, err)) << c.first << ": " << err;
    }
}

// 4.8e6 / 960 = 5000 clocks are two blocks. One is captured, giving 2500 / 25 = 100 samples, and
// the other is the pause of 520.8 microseconds, cut to 520.
TEST(Derivation, CpsAt960LeavesOneBlockAndTheShortestPause) {
    ctrl_params_t q;
    q.cps = 960;
    run_derivation d;
    std::string err;
    ASSERT_TRUE(derive_run(q, d, err)) << err;
    EXPECT_EQ(d.cnt_max, 2u);
    EXPECT_EQ(d.cnt, 1u);
    EXPECT_EQ(q.pcm_length, 100u);
    EXPECT_EQ(d.cnt_wait_usec, 520u);
}

TEST_F(ConfigFile, InitialFileReadsTheInitialValues) {
    write(kInitialFile);
    ctrl_params_t q;
    // Values unlike the initial ones, so that the comparison fails if the reader leaves these
    // fields alone.
    q.cps = 7;
    q.fi0 = 3.0f;
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    const ctrl_params_t initial;
    // Comparing reports covers the printed fields at once. The two lengths are derived, not read,
    // so 0 stands for both. The curve is not printed while normalize is 0, so this says nothing
    // about it.
    EXPECT_EQ(formatParameters(q, 0, 0), formatParameters(initial, 0, 0));
}

// The file ends after braking, the seventh value. A short file is no error: the result is 0, and
// fi0 and the fields after it keep what the caller had set.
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
    // The four nines would be the curve, but normalize 0 ends the reading before them.
    write("30 25 4 2000 10 40000 0 -50 25 50 2 0 24000 0 9 9 9 9");
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    EXPECT_EQ(q.Y0, 1.5f);
    EXPECT_EQ(q.treshold, 0.25f);
    // normalize 1 with the file ending after it: the curve keeps its values.
    write("30 25 4 2000 10 40000 0 -50 25 50 2 0 24000 1");
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    EXPECT_EQ(q.normalize, 1u);
    EXPECT_EQ(q.Y0, 1.5f);
    // Text after the eighteenth value is ignored.
    write("30 25 4 2000 10 40000 0 -50 25 50 2 0 24000 1 2.5 -0.01 7 0.5 trailing text");
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    EXPECT_EQ(q.Y0, 2.5f);
    EXPECT_EQ(q.V0, -0.01f);
    EXPECT_EQ(q.K, 7.0f);
    EXPECT_EQ(q.treshold, 0.5f);
}

// The minus sign is not refused: -1 wraps to 2^32 - 1 in the unsigned field.
TEST_F(ConfigFile, NegativeIntegerStoresItsBitPattern) {
    write("30 -1");
    ctrl_params_t q;
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    EXPECT_EQ(q.mic_num, 4294967295u);
}

// Reading stops at the x and does not skip it, so the valid numbers behind it are not used either.
// The result is still 0, so the caller cannot tell this from a complete file.
TEST_F(ConfigFile, TextThatIsNotANumberStopsEveryLaterConversion) {
    write("45 24 x 1000 20 41000 1 -40 9");
    ctrl_params_t q;
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    EXPECT_EQ(q.cps, 45u);
    EXPECT_EQ(q.mic_num, 24u);
    const ctrl_params_t initial;
    EXPECT_EQ(q.cic_order, initial.cic_order);
    EXPECT_EQ(q.pcm_length, initial.pcm_length);
    EXPECT_EQ(q.fi0, initial.fi0);
    EXPECT_EQ(q.directions, initial.directions);
}

// The message goes to standard output and ends in CR LF, while the parameter report goes to
// standard error. The caller's values stay as they were.
TEST_F(ConfigFile, MissingFileIsReportedOnStandardOutput) {
    ctrl_params_t q;
    q.cps = 77;
    testing::internal::CaptureStdout();
    EXPECT_EQ(readParams((dir_ + "/absent.cfg").c_str(), q), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to open config file\r\n");
    EXPECT_EQ(q.cps, 77u);
}

// The reader and the table treat any of 1 and 2 as set, but the report says ON for 1 and OFF for
// 2. With 2 it still prints the curve and drops the conversion limits.
TEST_F(ConfigFile, NormalizeTwoFillsTheTableButReportsOff) {
    write("30 25 4 2000 10 40000 0 -50 25 50 2 0 24000 2 2 0.001 3 0.5");
    ctrl_params_t q;
    ASSERT_EQ(readParams(path_.c_str(), q), 0);
    run_derivation d;
    std::string err;
    ASSERT_TRUE(derive_run(q, d, err)) << err;
    ASSERT_EQ(takeCompTable(q), 0);
    ASSERT_NE(comptab, nullptr);
    // 999 is the last output sample of a direction: 2000 / env_sf 2 gives 1000 entries.
    for (uint32_t k : {0u, 1u, 500u, 999u})
        EXPECT_EQ(comptab[k], 2.0f * std::exp(0.001f * static_cast<float>(k))) << k;
    // The reciprocal of the threshold, 1 / 0.5.
    EXPECT_EQ(inv_treshold, 2.0f);
    const std::string report = formatParameters(q, d.pdm_length, d.blen);
    EXPECT_NE(report.find("                    normalize: OFF\n"), std::string::npos);
    EXPECT_NE(report.find("                           Y0: 2\n"
                          "                           V0: 0.001\n"
                          "                            K: 3\n"
                          "                     treshold: 0.5\n"),
              std::string::npos);
    EXPECT_EQ(report.find("Conversion"), std::string::npos);
}

// The missing space in "0periods" and the tab before the sub factor line are part of the expected
// output, so tidying them here breaks the test.
TEST(Report, InitialConfigurationByteForByte) {
    const ctrl_params_t q;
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
    EXPECT_EQ(formatParameters(q, 50000, 25017), expected);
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
    const std::string report = formatParameters(q, 50000, 25017);
    // One unbroken piece from normalize to the packet size, which also shows that no conversion
    // lines stand between them when the curve is printed.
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
