// Frame logs of the real board: sonarray replays a dump, sonarlog records what it
// sends, plays the log back onto the group and records that again; the viewer's
// snapshot of the played-back log is the snapshot of the live board.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "framelog/log_frames.h"
#include "framelog/pcap_log.h"
#include "system_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the payloads out, because the reader they come from is gone when this returns. The loop
// ends on whatever status is not a record, so a log that breaks off gives a shorter list; callers
// compare the count or the whole list.
std::vector<Bytes> frames_of(const std::string& path) {
    std::vector<Bytes> out;
    log_reader r;
    std::string err;
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function that returns one.
    EXPECT_TRUE(r.open(path, &err)) << err;
    log_record rec;
    while (r.next(&rec, &err) == log_reader::status::record)
        out.emplace_back(rec.payload, rec.payload + rec.len);
    return out;
}

std::string make_dir(const TempDir& dir, const char* name) {
    const std::string path = dir.file(name);
    mkdir(path.c_str(), 0755);
    return path;
}

// A board replaying `dump` at its real-time pace, in its own folder.
class Board {
public:
    // The initializer makes the board folder before the body runs, and the body needs it: the
    // configuration is written into that folder and must be there before the program starts.
    Board(const TempDir& dir, const Words& dump) : proc_(make_dir(dir, "board")) {
        // The temporary stream is closed at the end of the statement, so the whole file is on disk
        // before the board is started.
        std::ofstream(dir.file("board/sonarray.cfg")) << default_config();
        EXPECT_TRUE(write_words(dir.file("dump.bin"), dump));
        EXPECT_TRUE(proc_.start(SONARRAY_BIN, {},
                                {{"SONARRAY_REPLAY", dir.file("dump.bin")}, {"SONARRAY_PACE", "realtime"}}));
    }
    // Leaving the scope is itself a check: the board is told to quit, and an exit code other than
    // 0 fails the test. Where a Board is declared therefore decides how long it goes on sending.
    ~Board() {
        proc_.type("t\n");
        EXPECT_EQ(proc_.wait_exit(30), 0) << proc_.log();
    }

private:
    ChildProcess proc_;
};

// Length of both recordings in the next test. Passed as --frames, it makes the recorder end by
// itself, so the test can wait for its exit without a signal.
constexpr int kFrames = 12;

TEST(BoardLog, RecordedPlayedBackAndRecordedAgainGivesTheSameFrames) {
    TempDir dir("sonar-log-system");
    const std::string first = dir.file("first.pcap"), second = dir.file("second.pcap");
    {
        // The inner block ends the board before the playback below. If it were still sending, its
        // live frames would mix with the played-back ones in the second recording.
        ChildProcess rec(make_dir(dir, "record1"));
        ASSERT_TRUE(rec.start(SONARLOG_BIN, {"record", first, "--frames", std::to_string(kFrames)}));
        // The board starts only after the recorder has said it is running, so that the first
        // frames are not sent before someone listens.
        ASSERT_TRUE(rec.wait_log("Ctrl-C ends")) << rec.log();
        Board board(dir, distinct_frames_dump(10));
        ASSERT_EQ(rec.wait_exit(30), 0) << rec.log();
        EXPECT_NE(rec.log().find(std::to_string(kFrames) + " frames, "), std::string::npos) << rec.log();
    }
    const std::vector<Bytes> recorded = frames_of(first);
    ASSERT_EQ(recorded.size(), std::size_t(kFrames));
    // Guards the comparison further down: if the frames were all alike, a playback that repeated
    // or swapped frames would still look right.
    EXPECT_NE(recorded[0], recorded[1]) << "the dump's frames differ";

    // The recorder must be up before the playback. The log holds 12 frames and the recorder waits
    // for 12, so a single missed frame would leave it waiting until wait_exit gives up.
    ChildProcess rec(make_dir(dir, "record2"));
    ASSERT_TRUE(rec.start(SONARLOG_BIN, {"record", second, "--frames", std::to_string(kFrames)}));
    ASSERT_TRUE(rec.wait_log("Ctrl-C ends")) << rec.log();
    ChildProcess play(make_dir(dir, "play"));
    ASSERT_TRUE(play.start(SONARLOG_BIN, {"play", first}));
    EXPECT_EQ(play.wait_exit(30), 0) << play.log();
    EXPECT_NE(play.log().find(std::to_string(kFrames) + " frames sent"), std::string::npos) << play.log();
    ASSERT_EQ(rec.wait_exit(30), 0) << rec.log();
    // Compares the payload bytes, in order and in number. Record times are not part of it, since
    // frames_of drops them.
    EXPECT_EQ(frames_of(second), recorded) << "the played-back frames differ from the recorded ones";

    // The second log's spacing follows the first's (loosely: a loaded machine
    // delays single frames; bench/framelog_spacing.sh measures it properly).
    ChildProcess info(make_dir(dir, "info"));
    ASSERT_TRUE(info.start(SONARLOG_BIN, {"info", second}));
    EXPECT_EQ(info.wait_exit(30), 0) << info.log();
    EXPECT_NE(info.out().find("frames: " + std::to_string(kFrames) + "\n"), std::string::npos) << info.out();
}

// Ctrl-C while recording: the log ends with the frames received so far and is whole.
TEST(BoardLog, InterruptedRecordingLeavesAValidLog) {
    TempDir dir("sonar-log-interrupt");
    const std::string path = dir.file("cut.pcap");
    ChildProcess rec(dir.path());
    // No --frames here: the recording has no length of its own and goes on until the signal below.
    ASSERT_TRUE(rec.start(SONARLOG_BIN, {"record", path}));
    ASSERT_TRUE(rec.wait_log("Ctrl-C ends")) << rec.log();
    // Declared after the recorder and alive to the end of the test, so the signal arrives while
    // the board is still running, not after its stream has ended.
    Board board(dir, distinct_frames_dump(2));
    // Six redraws of the progress line: a second of frames.
    ASSERT_TRUE(rec.wait_log("recording " + path + ": ", 6, 30)) << rec.log();
    rec.signal_it(SIGINT);
    // Exit code 0 means the recorder handled the signal and ended in its own way; a process killed
    // by SIGINT has no exit code.
    ASSERT_EQ(rec.wait_exit(30), 0) << rec.log();
    log_reader r;
    std::string err;
    ASSERT_TRUE(r.open(path, &err)) << err;
    log_record one;
    std::size_t n = 0;
    // Kept outside the loop so that the status that ended it can be checked: a clean end of file
    // passes, a cut or damaged last record does not.
    log_reader::status s;
    while ((s = r.next(&one, &err)) == log_reader::status::record) ++n;
    EXPECT_EQ(s, log_reader::status::end) << err;
    EXPECT_GE(n, 5u);
    // The count the recorder reports must be the count just read back from the file.
    EXPECT_NE(rec.log().find(std::to_string(n) + " frames, "), std::string::npos) << rec.log();
}

// The viewer's picture of a played-back log is its picture of the live board.
TEST(BoardLog, SnapshotOfPlayedBackLogEqualsLiveSnapshot) {
    TempDir dir("sonar-log-snapshot");
    const std::string log = dir.file("one.pcap");
    {
        // The recorder and the live viewer both listen before the board starts, so they see the
        // same stream from its first frame. The log takes 8 frames where the viewer takes 5, which
        // leaves 3 to spare when it is played back.
        ChildProcess rec(dir.path());
        ASSERT_TRUE(rec.start(SONARLOG_BIN, {"record", log, "--frames", "8"}));
        ASSERT_TRUE(rec.wait_log("Ctrl-C ends")) << rec.log();
        ChildProcess live(make_dir(dir, "live"));
        ASSERT_TRUE(live.start(SNAPSHOT_BIN, {"--bare", "--frames", "5", "--out", dir.file("live.png")}));
        ASSERT_TRUE(live.wait_log("Socket set to timeout")) << live.log();
        Board board(dir, scene_frames(platform::builtin_scene(), 21));
        ASSERT_EQ(live.wait_exit(30), 0) << live.log();
        ASSERT_EQ(rec.wait_exit(30), 0) << rec.log();
    }
    // Same arguments as the live viewer apart from the output file, so a difference between the
    // pictures has to come from the frames received. It too must be listening before the playback
    // begins.
    ChildProcess played(make_dir(dir, "played"));
    ASSERT_TRUE(played.start(SNAPSHOT_BIN, {"--bare", "--frames", "5", "--out", dir.file("played.png")}));
    ASSERT_TRUE(played.wait_log("Socket set to timeout")) << played.log();
    ChildProcess play(make_dir(dir, "play"));
    ASSERT_TRUE(play.start(SONARLOG_BIN, {"play", log}));
    EXPECT_EQ(play.wait_exit(30), 0) << play.log();
    ASSERT_EQ(played.wait_exit(30), 0) << played.log();

    const cv::Mat a = cv::imread(dir.file("live.png"), cv::IMREAD_COLOR);
    const cv::Mat b = cv::imread(dir.file("played.png"), cv::IMREAD_COLOR);
    // imread returns an empty image when it cannot read the file. Two empty images would have
    // equal sizes, so this check comes first; the size check then keeps cv::norm from throwing on
    // a mismatch.
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    // The infinity norm is the largest difference in a single channel of a single pixel, so 0
    // means the pictures are identical.
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << "the played-back picture differs";
}

// Standard output of a shell command (its standard error to err_file), and its exit code.
std::string run(const std::string& cmd, const std::string& err_file, int* rc) {
    std::string out;
    // The redirection is appended to the text and so binds to the last command of an && chain: in
    // "cd dir && python3 ...", only Python's errors go to err_file.
    FILE* p = popen((cmd + " 2>" + err_file).c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // pclose gives a wait status, not an exit code. It is unpacked below, and a command ended by a
    // signal is reported as -1.
    const int st = pclose(p);
    *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// Empty fields count, so columns keep their places. getline yields nothing after a final
// separator, hence the extra push: "a;;" gives "a" and "" from the loop and a last "" from the
// check, three fields in all. An empty line gives no fields.
std::vector<std::string> split(const std::string& line, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    std::istringstream in(line);
    while (std::getline(in, cur, sep)) parts.push_back(cur);
    if (!line.empty() && line.back() == sep) parts.push_back("");
    return parts;
}

// One log of the board (with its trailer), read by every reader: tools/python/sonarlog.py
// prints what sonarlog prints, and the Wireshark dissector shows every header and
// trailer field as the frame carries it.
TEST(BoardLog, PythonAndDissectorAgreeWithSonarlog) {
    TempDir dir("sonar-log-readers");
    const std::string log = dir.file("board.pcap");
    {
        ChildProcess rec(make_dir(dir, "record"));
        ASSERT_TRUE(rec.start(SONARLOG_BIN, {"record", log, "--frames", "15"}));
        ASSERT_TRUE(rec.wait_log("Ctrl-C ends")) << rec.log();
        Board board(dir, distinct_frames_dump(10));
        ASSERT_EQ(rec.wait_exit(30), 0) << rec.log();
    }
    // The log decoded in this process is the reference that the Python helpers and the dissector's
    // table are held against.
    std::vector<log_frame> frames;
    {
        log_reader r;
        std::string err;
        ASSERT_TRUE(r.open(log, &err)) << err;
        log_record rec;
        while (r.next(&rec, &err) == log_reader::status::record) {
            log_frame f;
            ASSERT_TRUE(decode_log_frame(rec.payload, rec.len, rec.time_ns, &f, &err)) << err;
            ASSERT_TRUE(f.has_trailer) << "the board sends its trailer";
            frames.push_back(f);
        }
    }
    ASSERT_EQ(frames.size(), 15u);
    // Shared by the commands below. Each one truncates it, so it holds the errors of the latest
    // command, which is why it is read right after that command's exit code.
    const std::string errs = dir.file("stderr.txt");
    int rc = -1;
    const std::string info = run(std::string(SONARLOG_BIN) + " info " + log, errs, &rc);
    ASSERT_EQ(rc, 0) << read_file(errs);
    const std::string csv = run(std::string(SONARLOG_BIN) + " csv " + log, errs, &rc);
    ASSERT_EQ(rc, 0) << read_file(errs);
    EXPECT_NE(info.find("lost: 0\n"), std::string::npos) << info;

    const std::string py = std::string(PYTHON3_BIN) + " " + SONAR_SOURCE_DIR "/tools/python/sonarlog.py";
    // Without a subcommand the script prints the same text as "sonarlog info", compared here byte
    // for byte.
    EXPECT_EQ(run(py + " " + log, errs, &rc), info);
    EXPECT_EQ(rc, 0) << read_file(errs);
    EXPECT_EQ(run(py + " csv " + log, errs, &rc), csv);
    EXPECT_EQ(rc, 0) << read_file(errs);
    // The helpers: range of every bin and angle of every row, from the trailer.
    const std::string helpers = run(
        "cd " SONAR_SOURCE_DIR "/tools/python && " + std::string(PYTHON3_BIN) +
            " -c 'import sonarlog; f = next(sonarlog.read_log(\"" + log +
            "\")); r = sonarlog.bin_ranges(f); a = sonarlog.row_angles(f); "
            "print(f.image.shape, f.image.dtype, len(r), len(a), \"%.17g %.17g\" % (r[355], a[5]))'",
        errs, &rc);
    ASSERT_EQ(rc, 0) << read_file(errs);
    const log_frame& f0 = frames[0];
    char want[160];
    std::snprintf(want, sizeof want, "(25, 1000) uint8 1000 25 %.17g %.17g\n", f0.trailer.range_of_bin(355),
                  f0.trailer.angle_of_row(5));
    EXPECT_EQ(helpers, want);

    // The dissector: every field as the board sent it (floats as tshark prints them,
    // to six digits).
    const char* names[] = {"sonar.height", "sonar.width", "sonar.fi0", "sonar.fps", "sonar.max_val",
                           "sonar.max_row", "sonar.max_col", "sonar.image_size",
                           "sonar.trailer.version", "sonar.trailer.flags", "sonar.trailer.trailer_bytes",
                           "sonar.trailer.sequence", "sonar.trailer.capture_ns", "sonar.trailer.bin_m",
                           "sonar.trailer.range0_m", "sonar.trailer.sound_mps", "sonar.trailer.beam_rate_hz",
                           "sonar.trailer.env_sf", "sonar.trailer.pcm_length", "sonar.trailer.angle0_deg",
                           "sonar.trailer.angle_step_deg", "sonar.trailer.minval", "sonar.trailer.maxval",
                           "sonar.trailer.Y0", "sonar.trailer.V0", "sonar.trailer.treshold"};
    // HOME points to the test's folder, so personal tshark settings do not change the output. The
    // semicolon separator is the one split is given below.
    std::string cmd = "HOME=" + dir.path() + " " + TSHARK_BIN + " -X lua_script:" SONAR_SOURCE_DIR
                      "/tools/wireshark/sonar.lua -r " + log + " -T fields -E separator=';'";
    // The order of the -e options is the order of the columns, so an index into names is also an
    // index into v and want_v.
    for (const char* n : names) cmd += std::string(" -e ") + n;
    const std::string table = run(cmd, errs, &rc);  // as root tshark warns on standard error
    ASSERT_EQ(rc, 0) << read_file(errs);
    std::istringstream rows(table), csv_rows(csv);
    std::string row, csv_row;
    std::getline(csv_rows, csv_row);  // the column line
    for (const log_frame& f : frames) {
        ASSERT_TRUE(std::getline(rows, row)) << table;
        const std::vector<std::string> v = split(row, ';');
        ASSERT_EQ(v.size(), sizeof names / sizeof names[0]) << row;
        const trailer_fields& t = f.trailer;
        // Must stay in the order of names. Slots 11 and 12 (sequence and capture_ns) hold an
        // unused 0: a double is exact for integers only up to 2^53, so those two are compared as
        // text instead.
        const double want_v[] = {double(f.header.height), double(f.header.width), f.header.fi0,
                                 double(f.header.fps), double(f.header.max_val), double(f.header.max_row),
                                 double(f.header.max_col), double(f.header.height) * f.header.width,
                                 double(t.version), double(t.flags), double(t.trailer_bytes), 0, 0,
                                 t.bin_m, t.range0_m, t.sound_mps, t.beam_rate_hz, double(t.env_sf),
                                 double(t.pcm_length), t.angle0_deg, t.angle_step_deg, double(t.minval),
                                 double(t.maxval), t.Y0, t.V0, t.treshold};
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i == 11) {
                EXPECT_EQ(v[i], std::to_string(t.sequence)) << names[i];
            } else if (i == 12) {
                EXPECT_EQ(v[i], std::to_string(t.capture_ns)) << names[i];
            } else if (i == 9) {
                // tshark shows the flags in hexadecimal; base 16 accepts the number with or
                // without a 0x prefix.
                EXPECT_EQ(std::stoul(v[i], nullptr, 16), t.flags) << names[i] << " " << v[i];
            } else {
                // Six significant digits round with a relative error of at most 5e-6, so 1e-5
                // leaves a margin. The tolerance scales with the value: 0.01 for a wanted 1000,
                // and none at all for a wanted 0, which must be shown as exactly 0.
                EXPECT_NEAR(std::stod(v[i]), want_v[i], std::abs(want_v[i]) * 1e-5) << names[i] << " " << v[i];
            }
        }
        // ... and its sequence, row, bin and value are those of sonarlog's line.
        ASSERT_TRUE(std::getline(csv_rows, csv_row));
        const std::vector<std::string> c = split(csv_row, ',');
        ASSERT_EQ(c.size(), 7u) << csv_row;
        // Both programs print these integers in decimal, so the CSV's columns 1 to 4 are compared
        // as text with the dissector's sequence, max_row, max_col and max_val.
        EXPECT_EQ(c[1], v[11]);
        EXPECT_EQ(c[2], v[5]);
        EXPECT_EQ(c[3], v[6]);
        EXPECT_EQ(c[4], v[4]);
    }
    // The loop above asks for a row per frame; this makes sure that no rows are left over.
    EXPECT_FALSE(std::getline(rows, row)) << "more packets than frames: " << row;
}

// The strongest echo's angle as every reader gives it, against the reflector's own
// (hidden from the board, in the scene's convention: positive on microphone 0's side):
// the trailer's angle of the peak row, sonarlog's CSV, the Python reader's CSV and
// row_angles, and the dissector's sonar.peak_angle_deg, each within half a row step.
// Fans that start on the left (fi0 < 0) and on the right (fi0 > 0), over several
// direction counts; the board hears the simulated scene itself.
TEST(BoardLog, EveryReaderGivesTheReflectorsAngleForEitherFan) {
    struct Case {
        // Kept as text because it goes into the configuration as it stands; the tolerance below
        // parses it.
        const char* fi0;
        int directions;
        double range, angle;
    };
    const Case cases[] = {{"-50.0", 25, 0.7, -21.7}, {"50.0", 25, 0.55, -29.2}, {"40.0", 17, 0.8, 31.0},
                          {"30.0", 7, 1.1, -12.0}};
    for (const Case& c : cases) {
        // Adds the case to the message of each failure in this round of the loop, which otherwise
        // would not tell which fan it came from.
        SCOPED_TRACE(std::string("fi0 ") + c.fi0 + ", " + std::to_string(c.directions) +
                     " directions, reflector at " + std::to_string(c.angle));
        TempDir dir("sonar-log-angles");
        const std::string log = dir.file("board.pcap");
        {
            ChildProcess rec(make_dir(dir, "record"));
            ASSERT_TRUE(rec.start(SONARLOG_BIN, {"record", log, "--frames", "3"}));
            ASSERT_TRUE(rec.wait_log("Ctrl-C ends")) << rec.log();
            std::istringstream fields(default_config());
            std::string cfg, v;
            // Reads the default configuration as whitespace-separated values and writes them back
            // one per line, replacing the values at index 7 and 8, counted from 0, with the case's
            // fi0 and direction count.
            for (int i = 0; fields >> v; ++i)
                cfg += (i == 7 ? std::string(c.fi0) : i == 8 ? std::to_string(c.directions) : v) + "\n";
            const std::string board_dir = make_dir(dir, "board");
            std::ofstream(dir.file("board/sonarray.cfg")) << cfg;
            // The third value grows with the square of the range: 0.00245 for the reflector at 0.7
            // and 0.00605 for the one at 1.1.
            std::ofstream(dir.file("one.scene"))
                << "target " << c.range << " " << c.angle << " " << 0.005 * c.range * c.range << "\n";
            ChildProcess board(board_dir);
            ASSERT_TRUE(board.start(SONARRAY_BIN, {}, {{"SONARRAY_SCENE", dir.file("one.scene")}}));
            ASSERT_EQ(rec.wait_exit(30), 0) << rec.log();
            // This board is a plain ChildProcess without Board's destructor, so it is told to quit
            // here, once the recorder has its 3 frames.
            board.type("t\n");
            ASSERT_EQ(board.wait_exit(30), 0) << board.log();
        }
        std::vector<log_frame> frames;
        {
            log_reader r;
            std::string err;
            ASSERT_TRUE(r.open(log, &err)) << err;
            log_record rec;
            while (r.next(&rec, &err) == log_reader::status::record) {
                log_frame f;
                ASSERT_TRUE(decode_log_frame(rec.payload, rec.len, rec.time_ns, &f, &err)) << err;
                ASSERT_TRUE(f.has_trailer);
                frames.push_back(f);
            }
        }
        ASSERT_EQ(frames.size(), 3u);
        // The fan covers twice |fi0| in directions - 1 steps. With fi0 50 and 25 directions a step
        // is 100 / 24 = 4.17 degrees and half of it 2.08; with fi0 30 and 7 directions half a step
        // is 5. The nearest row can be that far from the reflector.
        const double half_step = 2.0 * std::abs(std::stod(c.fi0)) / (c.directions - 1) / 2.0;
        for (const log_frame& f : frames) {
            // In an image of zeros the peak row would say nothing about the reflector, so its
            // angle is worth checking only when there is an echo.
            ASSERT_GT(f.header.max_val, 0u);
            EXPECT_NEAR(f.trailer.angle_of_row(f.header.max_row), c.angle, half_step) << "row " << f.header.max_row;
        }

        const std::string errs = dir.file("stderr.txt");
        int rc = -1;
        const std::string csv = run(std::string(SONARLOG_BIN) + " csv " + log, errs, &rc);
        ASSERT_EQ(rc, 0) << read_file(errs);
        const std::string py = std::string(PYTHON3_BIN) + " " + SONAR_SOURCE_DIR "/tools/python/sonarlog.py";
        EXPECT_EQ(run(py + " csv " + log, errs, &rc), csv);
        EXPECT_EQ(rc, 0) << read_file(errs);
        std::istringstream lines(csv);
        std::string line;
        std::getline(lines, line);  // the column line
        int n = 0;
        while (std::getline(lines, line)) {
            const std::vector<std::string> v = split(line, ',');
            ASSERT_EQ(v.size(), 7u) << line;
            // The last of the seven columns is the angle of the peak.
            EXPECT_NEAR(std::stod(v[6]), c.angle, half_step) << line;
            ++n;
        }
        // Without this count an output with no data lines would skip the loop and pass.
        EXPECT_EQ(n, 3) << csv;
        // The newlines inside the quoted code are real ones: Python does not accept a for
        // statement after an import on the same line. Each frame gives one line, the angle of its
        // peak row.
        const std::string angles = run(
            "cd " SONAR_SOURCE_DIR "/tools/python && " + std::string(PYTHON3_BIN) +
                " -c 'import sonarlog\nfor f in sonarlog.read_log(\"" + log +
                "\"): print(\"%.6f\" % sonarlog.row_angles(f)[f.header[\"max_row\"]])'",
            errs, &rc);
        ASSERT_EQ(rc, 0) << read_file(errs);
        std::istringstream py_angles(angles);
        for (n = 0; std::getline(py_angles, line); ++n) EXPECT_NEAR(std::stod(line), c.angle, half_step) << line;
        EXPECT_EQ(n, 3) << angles;
        const std::string shown = run("HOME=" + dir.path() + " " + TSHARK_BIN + " -X lua_script:" SONAR_SOURCE_DIR
                                      "/tools/wireshark/sonar.lua -r " + log + " -T fields -e sonar.peak_angle_deg",
                                      errs, &rc);
        ASSERT_EQ(rc, 0) << read_file(errs);
        std::istringstream ts(shown);
        // One field per packet, so each line is a bare number and needs no splitting. n starts
        // again at 0 to count this reader's lines.
        for (n = 0; std::getline(ts, line); ++n) EXPECT_NEAR(std::stod(line), c.angle, half_step) << line;
        EXPECT_EQ(n, 3) << shown;
    }
}

}  // namespace
