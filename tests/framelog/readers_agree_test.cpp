// Every reader of frame logs says the same of the same log: the trailer checks of
// sonar/trailer_check.h (sonarlog, the Python reader, the dissector), the lost
// count of sonar/sequence_count.h per sender, the clock's steps, and times past
// 2038 (the pcap seconds are unsigned 32-bit).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "framelog/log_frames.h"
#include "framelog/log_player.h"
#include "framelog/pcap_log.h"
#include "log_test_frames.h"
#include "trailer_cases.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string run(const std::string& cmd, int* rc) {
    std::string out;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

const std::string kPython = std::string(PYTHON3_BIN) + " -c 'import sys; sys.path.insert(0, \"" +
                            SONAR_SOURCE_DIR "/tools/python\"); import sonarlog; ";

// The case table's frames, one record each, through every reader: each names the
// same reason, or none.
TEST(ReadersAgree, TrailerChecks) {
    TempDir dir("sonar-trailer-cases");
    const std::string path = dir.file("cases.pcap");
    const auto& cases = trailer_cases::cases();
    {
        log_writer w;
        ASSERT_TRUE(w.create(path, nullptr));
        for (std::size_t k = 0; k < cases.size(); ++k) {
            trailer_cases::frame_fields f;
            cases[k].change(f);
            const Bytes d = trailer_cases::datagram(f);
            ASSERT_TRUE(w.write(1767170000000000000ull + k * 33000000ull, board_to_group(), d.data(), d.size()));
        }
        ASSERT_TRUE(w.close());
    }
    // sonarlog's own reading of the records.
    log_reader in;
    ASSERT_TRUE(in.open(path, nullptr));
    std::vector<std::string> cpp;
    for (log_record r; in.next(&r, nullptr) == log_reader::status::record;) {
        log_frame f;
        ASSERT_TRUE(decode_log_frame(r.payload, r.len, r.time_ns, &f, nullptr));
        EXPECT_EQ(f.has_trailer, f.trailer_ignored == nullptr);
        cpp.push_back(f.trailer_ignored ? f.trailer_ignored : "-");
    }
    int rc = 0;
    const std::vector<std::string> py = lines_of(run(
        kPython + "[print(f.trailer_ignored or \"-\") for f in sonarlog.read_log(\"" + path + "\")]'", &rc));
    EXPECT_EQ(rc, 0);
    const std::vector<std::string> ws = lines_of(run(
        "HOME=" + dir.path() + " " TSHARK_BIN " -X lua_script:" SONAR_SOURCE_DIR
        "/tools/wireshark/sonar.lua -r " + path + " -T fields -E separator=';' -e sonar.trailer.sequence -e sonar.trailer.ignored",
        &rc));
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(cpp.size(), cases.size());
    ASSERT_EQ(py.size(), cases.size());
    ASSERT_EQ(ws.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const std::string want = cases[k].why ? cases[k].why : "-";
        EXPECT_EQ(cpp[k], want) << cases[k].name;
        EXPECT_EQ(py[k], want) << cases[k].name;
        const std::size_t at = ws[k].find(';');
        const std::string shark = at == std::string::npos || at + 1 == ws[k].size() ? "-" : ws[k].substr(at + 1);
        EXPECT_EQ(shark, want) << cases[k].name << ": " << ws[k];
    }
}

// One log with what the counters must get right: a swapped pair, a stray number, a
// restart, a second sender, a trailer that disagrees, a clock that steps back and
// leaps ahead, all after 2038. sonarlog info and the Python reader print the same
// summary, and it says what happened.
TEST(ReadersAgree, SummaryOfAnAwkwardLog) {
    TempDir dir("sonar-awkward");
    const std::string path = dir.file("awkward.pcap");
    const uint64_t t0 = (uint64_t(1) << 31) * 1000000000ull + 100000000000ull;  // 2^31 s + 100 s
    datagram_addr other = board_to_group();
    other.src_port = 40001;
    struct rec {
        uint64_t seq;
        int64_t dt_ms;  // after the record before
        bool other_sender = false;
        bool forged = false;
    };
    const std::vector<rec> recs = {
        {100, 0},  {101, 33}, {103, 33}, {102, 33},           // a swapped pair: none lost
        {104, 33}, {5, 33, true},        {1ull << 60, 33},    // another sender; a stray number
        {106, 33}, {109, 33}, {110, -5000},                   // 3 lost; the clock steps back
        {6, 33, true}, {111, 33, false, true},                // a trailer that disagrees: 111 unseen
        {112, 7000}, {0, 33}, {1, 33},                        // a leap; a restarted program
    };
    {
        log_writer w;
        ASSERT_TRUE(w.create(path, nullptr));
        uint64_t t = t0;
        for (const rec& r : recs) {
            t = uint64_t(int64_t(t) + r.dt_ms * 1000000);
            trailer_values v;
            v.sequence = r.seq;
            if (r.forged) v.range0_m = 3e38f;
            const Bytes f = with_trailer(make_frame(25, 100, -50.0f, 30, 99, 3, 40), v);
            ASSERT_TRUE(w.write(t, r.other_sender ? other : board_to_group(), f.data(), f.size()));
        }
        ASSERT_TRUE(w.close());
    }
    int rc = 0;
    const std::string cpp = run(std::string(SONARLOG_BIN) + " info " + path, &rc);
    EXPECT_EQ(rc, 0);
    const std::string py = run(std::string(PYTHON3_BIN) + " " SONAR_SOURCE_DIR "/tools/python/sonarlog.py " + path, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(py, cpp);
    EXPECT_EQ(cpp,
              "log: " + path + "\n"
              "frames: 15\n"
              "start: 2038-01-19 03:15:48.000000 UTC\n"
              "duration: 7.132 s\n"
              "clock: went back 1 times (at most 5.000 s), leapt over 1 s 1 times (at most 7.000 s)\n"
              "geometry: 25 x 100, fi0 -50 deg: 15 frames\n"
              "trailers ignored: 1 (the first, frame 12: range0_m out of range)\n"
              "lost: 4 (2 senders, each counted alone)\n"
              "sender 127.0.0.1:40000: 13 frames, lost 4 (1 frames came late) (sequence started anew 1 times) (1 stray numbers)\n"
              "sender 127.0.0.1:40001: 2 frames, lost 0\n"
              "mean rate: 1.96 frames/s\n");
}

}  // namespace

namespace {

// Timestamps that go back or leap ahead: sonarlog play waits at most 1 s between
// two frames, says so once, and --loop goes round again at once.
TEST(PlayTimes, GapsAreCappedAtOneSecond) {
    struct row {
        const char* name;
        std::vector<int64_t> offsets_ms;  // from the first frame
        bool loop;
        int min_sent;  // within the run's 4 s
    };
    const int64_t year2100_ms = (int64_t(4102444800) - int64_t(1767170000)) * 1000;
    const row rows[] = {
        {"the last record 100 s before the first", {0, 33, 66, -100000}, true, 8},
        {"one record in 2100", {0, 33, year2100_ms, 66}, false, 4},
    };
    for (const row& r : rows) {
        TempDir dir("sonar-play-gaps");
        const std::string path = dir.file("gaps.pcap");
        {
            log_writer w;
            ASSERT_TRUE(w.create(path, nullptr));
            uint64_t seq = 0;
            for (int64_t ms : r.offsets_ms) {
                trailer_values v;
                v.sequence = seq++;
                const Bytes f = with_trailer(make_frame(25, 100, -50.0f, 30, 99, 3, 40), v);
                ASSERT_TRUE(w.write(uint64_t(int64_t(1767170000000000000ll) + ms * 1000000), board_to_group(),
                                    f.data(), f.size()));
            }
            ASSERT_TRUE(w.close());
        }
        ChildProcess p(dir.path());
        std::vector<std::string> args{"play", path, "--port", "6999"};
        if (r.loop) args.push_back("--loop");
        ASSERT_TRUE(p.start(SONARLOG_BIN, args));
        const int rc = p.wait_exit(4);
        if (rc < 0) {
            p.signal_it(SIGTERM);
            EXPECT_EQ(p.wait_exit(10), 0) << r.name;
        } else {
            EXPECT_EQ(rc, 0) << r.name << p.log();
        }
        const std::string log = p.log();
        const std::size_t at = log.rfind("sonarlog: ");
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_GE(std::atoi(log.c_str() + at + 10), r.min_sent) << r.name << "\n" << log;
        EXPECT_EQ(count_of(log, "such gaps are played as at most 1 s"), 1u) << r.name << "\n" << log;
    }
}

}  // namespace

namespace {

// A file whose header states a snapshot length of 100 while its records are whole
// and longer: every reader reads the whole records (libpcap alone would cut them).
TEST(ReadersAgree, ASnapshotLengthBelowTheRecordsCutsNothing) {
    TempDir dir("sonar-snaplen");
    const std::string path = dir.file("snap.pcap");
    {
        log_writer w;
        ASSERT_TRUE(w.create(path, nullptr));
        for (int k = 0; k < 3; ++k) {
            trailer_values v;
            v.sequence = uint64_t(k);
            const Bytes f = with_trailer(make_frame(25, 100, -50.0f, 30, 99, 3, 40), v);
            ASSERT_TRUE(w.write(1767170000000000000ull + uint64_t(k) * 33000000u, board_to_group(), f.data(), f.size()));
        }
        ASSERT_TRUE(w.close());
    }
    std::string s = read_file(path);
    s.replace(16, 4, std::string("\x64\0\0\0", 4));  // snaplen 100
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << s; }
    int rc = 0;
    const std::string cpp = run(std::string(SONARLOG_BIN) + " info " + path, &rc);
    EXPECT_EQ(rc, 0) << cpp;
    EXPECT_NE(cpp.find("frames: 3\nstart"), std::string::npos) << cpp;
    EXPECT_NE(cpp.find("lost: 0\n"), std::string::npos) << cpp;
    EXPECT_EQ(run(std::string(PYTHON3_BIN) + " " SONAR_SOURCE_DIR "/tools/python/sonarlog.py " + path, &rc), cpp);
    log_player p;
    std::ostringstream log;
    ASSERT_TRUE(p.open(path, log, nullptr));
    EXPECT_EQ(p.frames(), 3u) << log.str();
    Bytes buf(65536);
    std::size_t n = 0;
    p.last();
    ASSERT_EQ(p.next_at(log_player::clock::now(), buf.data(), buf.size(), &n, nullptr), frame_source::status::frame);
    EXPECT_EQ(n, 17u + 2500u + 76u) << "the last frame read whole after a seek";
}

}  // namespace
