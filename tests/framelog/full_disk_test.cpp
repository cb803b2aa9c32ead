// Frame logs and out.avi on a full disk: each writer stops at the first failure,
// says how many frames the file really holds, and leaves a valid file (or none,
// when not even its header fits). Every case runs on a small tmpfs the test mounts
// itself; ctest starts this program in its own mount namespace (unshare -m) inside
// the private network namespace, as root.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "child_process.h"
#include "core/calibration.h"
#include "core/recording.h"
#include "files.h"
#include "framelog/log_frames.h"
#include "framelog/pcap_log.h"
#include "framelog/session_log.h"
#include "log_test_frames.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The mounts stay in a namespace of this process's own, whoever starts it: made
// before main, while the process has one thread.
const bool own_mount_namespace = [] {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// A tmpfs of `kib` KiB on a fresh directory, filled so that `free_kib` are left
// (all of it when free_kib is negative).
class small_disk {
public:
    small_disk(long kib, long free_kib = -1) {
        char tmpl[] = "/tmp/sonar-full-disk-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir_ = tmpl;
        const std::string opts = "size=" + std::to_string(kib) + "k";
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
            error_ = std::string("mount: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (free_kib > 0) fill_to(free_kib * 1024);
        if (free_kib == 0) fill_up();
    }
    ~small_disk() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    bool ok() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& dir() const { return dir_; }
    unsigned long long available() const {
        struct statvfs v;
        return statvfs(dir_.c_str(), &v) == 0 ? (unsigned long long)v.f_bavail * v.f_frsize : 0;
    }

private:
    void fill_to(unsigned long long left) {
        std::FILE* f = std::fopen(file("filler").c_str(), "wb");
        if (!f) return;
        std::vector<char> block(4096, 'x');
        while (available() > left + block.size())
            if (std::fwrite(block.data(), 1, block.size(), f) != block.size() || std::fflush(f) != 0) break;
        std::fclose(f);
    }
    void fill_up() {
        std::FILE* f = std::fopen(file("filler").c_str(), "wb");
        if (!f) return;
        std::setvbuf(f, nullptr, _IONBF, 0);
        std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {}
        std::fclose(f);
    }
    std::string dir_, error_;
    bool mounted_ = false;
};

#define NEED_DISK(d)                                                                   \
    ASSERT_TRUE(own_mount_namespace) << "no mount namespace of its own: " << std::strerror(errno); \
    ASSERT_TRUE((d).ok()) << (d).error()

Bytes board_frame(uint64_t seq) {
    trailer_values v;
    v.sequence = seq;
    return with_trailer(make_frame(25, 1000, -50.0f, 30, 99, 3, 40, uint8_t(seq)), v);
}

// The frames a log really holds, read back: every record whole and a frame.
long frames_in(const std::string& path, std::string* problem) {
    log_reader in;
    std::string err;
    if (!in.open(path, &err)) {
        *problem = err;
        return -1;
    }
    long n = 0;
    for (;;) {
        log_record r;
        std::string why;
        const log_reader::status s = in.next(&r, &why);
        if (s == log_reader::status::end) return n;
        if (s != log_reader::status::record) {
            *problem = why;
            return -1;
        }
        log_frame f;
        if (!decode_log_frame(r.payload, r.len, r.time_ns, &f, &why)) {
            *problem = why;
            return -1;
        }
        ++n;
    }
}

long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// The writer itself, created both ways (sonarlog record, key l), on disks with
// room for some frames and for none.
TEST(FullDisk, TheLogWriterStopsAtTheFirstFailureAndLeavesAValidFile) {
    struct row {
        const char* name;
        long free_kib;
        bool create_new;
    };
    for (const row r : {row{"room for a few frames", 100, false}, row{"the same, key l's way", 100, true},
                        row{"room for the header only", 8, false}}) {
        small_disk disk(1024, r.free_kib);
        NEED_DISK(disk);
        const std::string path = disk.file("x.pcap");
        log_writer w;
        std::string err;
        ASSERT_TRUE(r.create_new ? w.create_new(path, &err) : w.create(path, &err)) << r.name << ": " << err;
        int failed_at = -1;
        for (int k = 0; k < 200; ++k) {
            const Bytes f = board_frame(uint64_t(k));
            if (!w.write(1767170000000000000ull + uint64_t(k) * 33000000u, board_to_group(), f.data(), f.size())) {
                failed_at = k;
                break;
            }
        }
        ASSERT_GE(failed_at, 0) << r.name << ": a full disk went unseen";
        EXPECT_EQ(w.error(), ENOSPC) << r.name;
        const Bytes f = board_frame(999);
        EXPECT_FALSE(w.write(1, board_to_group(), f.data(), f.size())) << "stopped for good";
        const uint64_t records = w.records(), bytes = w.bytes();
        EXPECT_EQ(records, uint64_t(failed_at)) << r.name;
        EXPECT_TRUE(w.close()) << r.name;
        std::string problem;
        EXPECT_EQ(frames_in(path, &problem), long(records)) << r.name << ": " << problem;
        EXPECT_EQ(file_size(path), long(bytes)) << r.name << ": the size said is the size";
    }
}

TEST(FullDisk, NoRoomForTheHeaderLeavesNoFile) {
    for (bool create_new : {false, true}) {
        small_disk disk(256, 0);
        NEED_DISK(disk);
        const std::string path = disk.file("x.pcap");
        log_writer w;
        std::string err;
        EXPECT_FALSE(create_new ? w.create_new(path, &err) : w.create(path, &err));
        EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
        EXPECT_EQ(file_size(path), -1) << "no 0-byte log left behind";
    }
}

// Key l: the log stops, says why and how many frames it holds.
TEST(FullDisk, KeyLStopsSaysSoAndCountsTrue) {
    small_disk disk(1024, 150);
    NEED_DISK(disk);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(disk.dir());
    session_log l;
    std::ostringstream log;
    ASSERT_TRUE(l.toggle(std::time_t(1767170000), log)) << log.str();
    const std::string name = l.path();
    int k = 0;
    for (; k < 200 && l.recording(); ++k) {
        frame_origin o;
        o.time_ns = 1767170000000000000ull + uint64_t(k) * 33000000u;
        const Bytes f = board_frame(uint64_t(k));
        l.add(o, f.data(), f.size(), log);
    }
    EXPECT_FALSE(l.recording()) << "the log stopped";
    std::string problem;
    const long held = frames_in(name, &problem);
    std::filesystem::current_path(old);
    EXPECT_GT(held, 0) << problem;
    EXPECT_EQ(held, long(k - 1)) << "the frame that failed is not in the file";
    EXPECT_NE(log.str().find("No space left on device; stopped"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("Frame log ended: " + name + ", " + std::to_string(held) + " frames\n"),
              std::string::npos)
        << log.str();

    small_disk none(256, 0);
    NEED_DISK(none);
    std::filesystem::current_path(none.dir());
    std::ostringstream log2;
    EXPECT_FALSE(l.toggle(std::time_t(1767170000), log2));
    EXPECT_NE(log2.str().find("Frame log could not be started"), std::string::npos) << log2.str();
    EXPECT_FALSE(std::filesystem::exists(session_log::name_for(1767170000, 1)));
    std::filesystem::current_path(old);
}

// sonarlog record: fed by sonarlog play, it stops at once, exits 1 and reports the
// frames and bytes the file holds.
TEST(FullDisk, SonarlogRecordStopsAndReportsTheTruth) {
    TempDir src("sonar-full-src");
    const std::string feed = src.file("feed.pcap");
    {
        log_writer w;
        ASSERT_TRUE(w.create(feed, nullptr));
        for (int k = 0; k < 60; ++k) {
            const Bytes f = board_frame(uint64_t(k));
            ASSERT_TRUE(w.write(1767170000000000000ull + uint64_t(k) * 20000000u, board_to_group(), f.data(), f.size()));
        }
        ASSERT_TRUE(w.close());
    }
    small_disk disk(1024, 200);
    NEED_DISK(disk);
    const std::string path = disk.file("rec.pcap");
    ChildProcess rec(src.path());
    ASSERT_TRUE(rec.start(SONARLOG_BIN, {"record", path, "--seconds", "20"}));
    ASSERT_TRUE(rec.wait_log("recording"));
    TempDir player("sonar-full-play");
    ChildProcess play(player.path());
    ASSERT_TRUE(play.start(SONARLOG_BIN, {"play", feed}));
    EXPECT_EQ(rec.wait_exit(15), 1) << "stops at once, not after 20 s\n" << rec.log();
    play.signal_it(SIGTERM);
    play.wait_exit(10);
    EXPECT_NE(rec.log().find("No space left on device: recording stopped"), std::string::npos) << rec.log();
    std::string problem;
    const long held = frames_in(path, &problem);
    ASSERT_GT(held, 0) << problem;
    EXPECT_NE(rec.log().find("sonarlog: " + std::to_string(held) + " frames, " +
                             std::to_string(file_size(path)) + " bytes in " + path),
              std::string::npos)
        << rec.log();
}

cv::Mat picture(uint8_t shade) {
    cv::Mat m(500, 1000, CV_8UC3);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));  // JPEG cannot shrink noise much
    m.row(0).setTo(cv::Scalar::all(shade));
    return m;
}

int frames_of_avi(const std::string& path) {
    cv::VideoCapture cap(path);
    if (!cap.isOpened()) return -1;
    int n = 0;
    cv::Mat m;
    while (cap.read(m)) ++n;
    return n;
}

// out.avi: a nearly full disk ends the recording with a whole file, REC off, said;
// Video must go back to 0 before another recording starts.
TEST(FullDisk, TheRecordingStopsWithAWholeFile) {
    small_disk disk(8192, 6144);
    NEED_DISK(disk);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(disk.dir());
    recorder rec;
    std::ostringstream log;
    int steps = 0;
    for (; steps < 400; ++steps) {
        rec.step(1, 30, picture(uint8_t(steps)), log);
        if (!rec.recording()) break;
    }
    const unsigned long written = rec.frames();
    EXPECT_EQ(rec.recording(), 0) << "REC is off";
    EXPECT_TRUE(rec.take_stopped());
    EXPECT_FALSE(rec.take_stopped()) << "said once";
    rec.step(1, 30, picture(0), log);
    EXPECT_EQ(rec.recording(), 0) << "no new recording while Video stays at 1";
    std::string why;
    EXPECT_TRUE(avi_is_finished(recorder::kFileName, &why)) << why;
    EXPECT_GT(written, 0u);
    EXPECT_EQ(frames_of_avi(recorder::kFileName), int(written));
    EXPECT_FALSE(std::filesystem::exists(recorder::kPartName));
    std::filesystem::current_path(old);
    EXPECT_NE(log.str().find("Recording stopped after " + std::to_string(written) + " frames"),
              std::string::npos)
        << log.str();
}

// With no room at all, no broken out.avi is left under its name, and the one from
// before is kept.
TEST(FullDisk, NoRoomKeepsTheEarlierRecording) {
    small_disk disk(8192);
    NEED_DISK(disk);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(disk.dir());
    std::ostringstream log;
    {
        recorder earlier;
        for (int k = 0; k < 3; ++k) earlier.step(1, 30, picture(uint8_t(k)), log);
        earlier.finish(log);
    }
    ASSERT_EQ(frames_of_avi(recorder::kFileName), 3);
    {
        std::FILE* f = std::fopen("filler", "wb");
        std::vector<char> block(65536, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {}
        std::fclose(f);
    }
    recorder rec;
    for (int k = 0; k < 5; ++k) rec.step(1, 30, picture(uint8_t(k)), log);
    rec.finish(log);
    EXPECT_EQ(rec.recording(), 0);
    EXPECT_EQ(frames_of_avi(recorder::kFileName), 3) << "the earlier recording is whole\n" << log.str();
    std::filesystem::current_path(old);
    EXPECT_FALSE(log.str().empty()) << "the user is told";
}

// calib.txt: a failed write is said once; the samples before it stay in the file.
TEST(FullDisk, ACalibrationRunSaysWhereItsFileStopped) {
    small_disk disk(1024, 0);
    NEED_DISK(disk);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(disk.dir());
    // Room for the file's first page only: a page of samples, then nothing.
    std::filesystem::resize_file("filler", std::filesystem::file_size("filler") - 4096);
    calibration c;
    std::ostringstream log;
    for (int k = 0; k < 2000; ++k) c.step(1, uint16_t(100 + k % 500), uint32_t(1000 + k), log);
    c.step(0, 0, 0, log);
    std::filesystem::current_path(old);
    EXPECT_EQ(count_of(log.str(), "calib.txt could not be written"), 1u) << log.str();
}

}  // namespace
