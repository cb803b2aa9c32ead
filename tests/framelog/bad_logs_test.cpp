// Files that are not good frame logs, given to every reader of logs: each gets a
// clear message on standard error and a non-zero exit; where some records are
// good (a truncated last record, a record that is not a frame) those are used.
// Runs in the private network namespace: `play` sends what it can read.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "framelog/pcap_log.h"
#include "log_test_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A log of n frames of 25 x 100 with trailers, 33 ms apart.
void write_good(const std::string& path, int n, const Bytes* extra_payload = nullptr) {
    // A failed ASSERT in this helper returns from the helper alone; the calling test carries on
    // with whatever file was left.
    log_writer w;
    ASSERT_TRUE(w.create(path, nullptr));
    for (int k = 0; k < n; ++k) {
        trailer_values v;
        v.sequence = uint64_t(k);
        const Bytes f = with_trailer(make_frame(25, 100, -50.0f, 30, 99, 3, 40, uint8_t(k)), v);
        ASSERT_TRUE(w.write(1767170000000000000ull + uint64_t(k) * 33000000u, board_to_group(), f.data(), f.size()));
        // The extra payload is stamped 10 ms after frame 0, still before frame 1 at 33 ms, and
        // becomes the second record. With n = 3 the log holds four records, of which the first,
        // third and fourth are frames.
        if (extra_payload && k == 0) {
            ASSERT_TRUE(w.write(1767170000010000000ull, board_to_group(), extra_payload->data(), extra_payload->size()));
        }
    }
    ASSERT_TRUE(w.close());
}

// A pcap of another link type, or of RAW records that are not IPv4.
void write_raw_pcap(const std::string& path, int linktype, const Bytes& packet) {
    // A dead handle captures nothing; it supplies the link type and snapshot length that
    // pcap_dump_open writes into the file header.
    pcap_t* dead = pcap_open_dead(linktype, 65535);
    pcap_dumper_t* d = pcap_dump_open(dead, path.c_str());
    ASSERT_NE(d, nullptr);
    pcap_pkthdr h{};
    h.ts.tv_sec = 1767170000;
    // Equal lengths mark the packet as captured whole, so the reader has to object to its content
    // or link type and not to a truncated capture.
    h.caplen = h.len = bpf_u_int32(packet.size());
    pcap_dump(reinterpret_cast<u_char*>(d), &h, packet.data());
    pcap_dump_close(d);
    pcap_close(dead);
}

// The temporary stream is closed at the end of the statement, so the file is complete when a child
// process opens it.
void write_text(const std::string& path, const std::string& s) { std::ofstream(path, std::ios::binary) << s; }

// Removes the last `drop` bytes. `drop` must not exceed the file size, or the unsigned subtraction
// wraps to a huge length.
void cut_file(const std::string& path, long drop) {
    std::string s = read_file(path);
    s.resize(s.size() - std::size_t(drop));
    write_text(path, s);
}

// One bad file and the answer expected for it. `make` receives a path in a fresh directory where
// nothing exists yet, and the missing file case leaves it that way.
struct BadLog {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* message;  // on standard error
    int frames;           // frames still used; -1: the file is refused as a whole
};

// The cuts fall at different depths. Keeping 10 bytes leaves less than the 24-byte file header.
// Dropping 100 bytes from four records damages only the fourth, as a frame alone has 17 + 25 x 100
// bytes, so three remain. Five stray bytes after four whole records are too few for a 16-byte
// record header, so all four still count. Bytes of 0x60 give the RAW record an IP version of 6.
const BadLog kBadLogs[] = {
    {"missing file", [](const std::string&) {}, "No such file or directory", -1},
    {"a directory", [](const std::string& p) { mkdir(p.c_str(), 0755); }, "not a regular file", -1},
    {"empty file", [](const std::string& p) { write_text(p, ""); }, "too short for a pcap file", -1},
    {"text file", [](const std::string& p) { write_text(p, std::string(200, 'x') + "\n"); }, "not a pcap file", -1},
    {"file header cut", [](const std::string& p) { write_good(p, 2); cut_file(p, long(read_file(p).size()) - 10); },
     "too short for a pcap file", -1},
    {"Ethernet link type", [](const std::string& p) { write_raw_pcap(p, DLT_EN10MB, Bytes(60, 0)); },
     "not a frame log", -1},
    {"last record truncated", [](const std::string& p) { write_good(p, 4); cut_file(p, 100); }, "truncated", 3},
    {"record header cut", [](const std::string& p) { write_good(p, 4); std::ofstream(p, std::ios::app) << "12345"; },
     "truncated", 4},
    {"a record that is not a frame", [](const std::string& p) { const Bytes junk(5, 1); write_good(p, 3, &junk); },
     "record 2: not a frame", 3},
    {"a record that is not IPv4", [](const std::string& p) { write_raw_pcap(p, DLT_RAW, Bytes(40, 0x60)); },
     "record 1: not an IPv4 packet", 0},
    {"a record length beyond any packet",
     [](const std::string& p) {
         // caplen lies 8 bytes into the record header, behind the two time fields, so bytes 32 to
         // 35 of the file are replaced. Read low byte first they say 0x7fffffff, about 2 GB. The
         // reader cannot find where record 2 starts from that, so no frame is usable although two
         // were written.
         write_good(p, 2);
         std::string s = read_file(p);
         s.replace(24 + 8, 4, "\xff\xff\xff\x7f", 4);  // caplen of record 1
         write_text(p, s);
     },
     "record 1:", 0},
};

// The parameter is a row of kBadLogs. A row added there runs through both tests below, and also
// through the viewer test unless it has usable frames.
class BadLogs : public ::testing::TestWithParam<BadLog> {};

// tools/python/sonarlog.py answers the same files the same way.
TEST_P(BadLogs, PythonReaderReportsAndExitsNonZero) {
    const BadLog& c = GetParam();
    TempDir dir("sonar-badlog");
    const std::string path = dir.file("bad.pcap");
    c.make(path);
    ChildProcess p(dir.path());
    ASSERT_TRUE(p.start(PYTHON3_BIN, {SONAR_SOURCE_DIR "/tools/python/sonarlog.py", path}));
    EXPECT_EQ(p.wait_exit(30), 1) << p.log();
    EXPECT_NE(p.log().find(c.message), std::string::npos) << p.log();
    EXPECT_NE(p.log().find(path), std::string::npos) << p.log();
    // An uncaught Python exception also exits with 1, so the absence of a traceback is what tells
    // a reported error from a crash.
    EXPECT_EQ(p.log().find("Traceback"), std::string::npos) << p.log();
    if (c.frames < 0) {
        EXPECT_EQ(p.out(), "");
    } else {
        // The newline belongs to the searched text: without it an expected count of 3 would also
        // match 30.
        EXPECT_NE(p.out().find("frames: " + std::to_string(c.frames) + "\n"), std::string::npos) << p.out();
    }
}

TEST_P(BadLogs, InfoCsvAndPlayReportAndExitNonZero) {
    const BadLog& c = GetParam();
    TempDir dir("sonar-badlog");
    const std::string path = dir.file("bad.pcap");
    c.make(path);
    for (const char* cmd : {"info", "csv", "play"}) {
        ChildProcess p(dir.path());
        std::vector<std::string> args{cmd, path};
        if (std::string(cmd) == "play") args.insert(args.end(), {"--speed", "0", "--port", "6999"});
        ASSERT_TRUE(p.start(SONARLOG_BIN, args));
        // The status is 1 even when some frames were usable: the good records are processed and
        // the damage is still reported to the caller.
        EXPECT_EQ(p.wait_exit(30), 1) << cmd << "\n" << p.log();
        EXPECT_NE(p.log().find(c.message), std::string::npos) << cmd << ": " << p.log();
        EXPECT_NE(p.log().find(path), std::string::npos) << cmd << " names the file: " << p.log();
        const std::string out = p.out();
        if (std::string(cmd) == "info") {
            if (c.frames < 0) {
                EXPECT_EQ(out, "") << "no summary of a refused file";
            } else {
                EXPECT_NE(out.find("frames: " + std::to_string(c.frames) + "\n"), std::string::npos) << out;
            }
        } else if (std::string(cmd) == "csv" && c.frames >= 0) {
            // One newline more than there are frames, for the line of column names: three usable
            // frames give four lines, and a log with none still gives one.
            EXPECT_EQ(count_of(out, "\n"), std::size_t(c.frames) + 1) << out;
        } else if (std::string(cmd) == "play" && c.frames >= 0) {
            EXPECT_NE(p.log().find(std::to_string(c.frames) + " frames sent"), std::string::npos) << p.log();
        }
    }
}

// gtest accepts only letters, digits and underscores in these names, so "a directory" becomes
// "a_directory". Two rows whose names differ only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(Files, BadLogs, ::testing::ValuesIn(kBadLogs), [](const auto& info) {
    std::string n;
    // The cast matters because std::isalnum is undefined for negative values, which a plain char
    // can hold.
    for (const char* s = info.param.name; *s; ++s) n += std::isalnum(static_cast<unsigned char>(*s)) ? *s : '_';
    return n;
});

// The viewer refuses a log without frames before it opens its window; the logs
// with some frames are replayed by the window test.
TEST(ReplayInTheViewer, RefusesEveryBadFileWithoutFrames) {
    for (const BadLog& c : kBadLogs) {
        if (c.frames > 0) continue;
        TempDir dir("sonar-badlog");
        const std::string path = dir.file("bad.pcap");
        c.make(path);
        ChildProcess p(dir.path());
        // With DISPLAY empty the child has no X display to open, so the message about the file
        // must come without one.
        ASSERT_TRUE(p.start(ECHOSCOPE_BIN, {"--replay", path}, {{"DISPLAY", ""}}));
        EXPECT_EQ(p.wait_exit(30), 1) << c.name << "\n" << p.log();
        EXPECT_NE(p.log().find("echoscope: " + path), std::string::npos) << c.name << "\n" << p.log();
        // A row with 0 frames can be opened as a log, so the viewer complains about the lack of
        // frames; a row with -1 fails in the reader and must show the reader's own message.
        const std::string want = c.frames < 0 ? c.message : "no frames to replay";
        EXPECT_NE(p.log().find(want), std::string::npos) << c.name << "\n" << p.log();
    }
}

TEST(ReplayInTheViewer, BadArgumentsExitTwoWithUsage) {
    TempDir dir("sonar-badarg");
    // Rows need at least one argument, because the failure messages below read args[0].
    const std::vector<std::vector<std::string>> bad = {
        {"--replay"}, {"--replay", ""}, {"--exit-at-end"}, {"--what"}, {"x.pcap"},
    };
    for (const auto& args : bad) {
        ChildProcess p(dir.path());
        ASSERT_TRUE(p.start(ECHOSCOPE_BIN, args, {{"DISPLAY", ""}}));
        // Status 2 stands for a wrong command line, apart from the 1 that bad files give.
        EXPECT_EQ(p.wait_exit(30), 2) << args[0] << p.log();
        EXPECT_NE(p.log().find("usage: echoscope"), std::string::npos) << args[0] << p.log();
    }
}

TEST(SonarlogRecord, AFileThatCannotBeMadeIsReported) {
    TempDir dir("sonar-badrec");
    ChildProcess p(dir.path());
    const std::string path = dir.file("no/such/folder/x.pcap");
    // The parent folders do not exist, so creating the file fails. The command has to notice this
    // before it waits for a frame, as this test sends none.
    ASSERT_TRUE(p.start(SONARLOG_BIN, {"record", path, "--frames", "1"}));
    EXPECT_EQ(p.wait_exit(30), 1) << p.log();
    EXPECT_NE(p.log().find(path + ": No such file or directory"), std::string::npos) << p.log();
}

TEST(SonarlogArguments, BadArgumentsExitTwoWithUsage) {
    TempDir dir("sonar-badarg");
    // Several rows sit just outside a rule: port 70000 is above the 16-bit limit of 65535, the
    // first group is not a multicast address and the second has three parts instead of four.
    // Others give an option to the wrong command, such as --loop with info.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"record"},
        {"fly", "x.pcap"},
        {"record", "x.pcap", "--frames", "0"},
        {"record", "x.pcap", "--frames", "2.5"},
        {"record", "x.pcap", "--seconds", "-1"},
        {"record", "x.pcap", "--seconds"},
        {"record", "x.pcap", "--group", "10.0.0.1"},
        {"record", "x.pcap", "--group", "239.0.0"},
        {"record", "x.pcap", "--port", "0"},
        {"record", "x.pcap", "--port", "70000"},
        {"play", "x.pcap", "--speed", "-1"},
        {"play", "x.pcap", "--speed", "nan"},
        {"play", "x.pcap", "--speed", "0.001"},
        {"play", "x.pcap", "--frames", "3"},
        {"info", "x.pcap", "--loop"},
        {"csv", ""},
    };
    for (const auto& args : bad) {
        ChildProcess p(dir.path());
        ASSERT_TRUE(p.start(SONARLOG_BIN, args));
        // The arguments are joined for the messages because the first row is empty and has no
        // args[0] to print.
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(p.wait_exit(30), 2) << joined << p.log();
        EXPECT_NE(p.log().find("usage: sonarlog"), std::string::npos) << joined << p.log();
    }
    // The rows name the file without a folder, so it would appear in the directory handed to the
    // child processes. Arguments must be checked before `record` creates its file.
    EXPECT_FALSE(std::ifstream(dir.file("x.pcap")).good()) << "no file for bad arguments";
}

}  // namespace
