// The console and the raw dump where the world is unkind: standard descriptors
// closed at start, datagrams at the board's own port, the end of a terminal's
// input, a full disk and signals while test.bin is written. The real sonarray in a
// temporary working directory, replaying a dump as fast as it can.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "expected_packets.h"
#include "files.h"

namespace {

constexpr int kPacketTimeoutMs = 10000;

// 100 chirps/s, 400 beam samples (5 blocks, a dump of 50000 bytes), 5 directions.
const char* const kConfig = "100 25 4 400 10 40000 0 -50.0 5 50 2 0 2000 0\n";

// A member of the board's multicast group that also tells who sent each datagram.
class GroupMember {
public:
    GroupMember() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        int size = 32 << 20;
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(6001);
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        ip_mreq m{};
        m.imr_multiaddr.s_addr = inet_addr("239.0.0.1");
        m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
              setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }
    ~GroupMember() {
        if (fd_ >= 0) close(fd_);
    }
    GroupMember(const GroupMember&) = delete;
    GroupMember& operator=(const GroupMember&) = delete;
    bool ok() const { return ok_; }

    // Waits for the next datagram; false when none comes within `timeout_ms`.
    bool receive(int timeout_ms, sockaddr_in* from = nullptr) {
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<uint8_t> d(70000);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = recvfrom(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (from) *from = a;
        return n > 0;
    }

    // Drops the datagrams already queued (those of a board that has ended).
    void drain() {
        char b[1];
        while (recv(fd_, b, sizeof b, MSG_DONTWAIT) >= 0) {
        }
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

std::string bytes_of(const Words& w) {
    std::string b;
    for (uint32_t v : w) {
        const char c[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        b.append(c, 4);
    }
    return b;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

std::size_t partial_files_in(const std::string& dir) {
    std::size_t n = 0;
    for (const std::string& name : names_in(dir))
        if (name.find(".partial") != std::string::npos) ++n;
    return n;
}

// A working directory with kConfig and a dump of three frames that all differ
// (word values only in the microphone bits: no capture fails).
class Console : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(group_.ok());
        std::ofstream(dir_ + "/sonarray.cfg") << kConfig;
        const ExpectedPackets e(dir_, kConfig);
        frame_words_ = e.frame_words();
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t t = 0; t < frame_words_; ++t)
                dump_.push_back((t * 2654435761u + 7919u * (k + 1)) & 0x01FFFFFFu);
        ASSERT_TRUE(write_words(dir_ + "/dump.bin", dump_));
    }
    std::map<std::string, std::string> replay() const {
        return {{"SONARRAY_REPLAY", dir_ + "/dump.bin"},
                {"SONARRAY_PACE", "max"},
                {"SONARRAY_ENGINE", "fast"}};
    }
    // Frame k of the dump as test.bin holds it.
    std::string frame_bytes(uint32_t k) const { return bytes_of(replay_frame(dump_, k, frame_words_)); }
    bool is_whole_dump(const std::string& bin) const {
        for (uint32_t k = 0; k < 3; ++k)
            if (bin == frame_bytes(k)) return true;
        return false;
    }
    std::string console_closed_line(const std::string& why, pid_t pid) const {
        return "Console closed (" + why + "): no more commands are read. The board runs on; "
               "stop it with Ctrl-C or kill " + std::to_string(pid) + " (SIGINT or SIGTERM)\n";
    }

    TempDir tmp_{"sonar-console"};  // kept when a test failed
    const std::string dir_ = tmp_.path();
    GroupMember group_;
    uint32_t frame_words_ = 0;
    Words dump_;
};

// --- Descriptors closed at start -------------------------------------------------

struct CloseSet {
    bool fd[3];
};

void close_standard_descriptors(void* arg) {
    const CloseSet* c = static_cast<const CloseSet*>(arg);
    for (int fd = 0; fd < 3; ++fd)
        if (c->fd[fd]) close(fd);
}

std::string link_of(pid_t pid, int fd) {
    char buf[256];
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, std::size_t(n)) : std::string("(closed)");
}

struct ClosedCase {
    const char* name;
    CloseSet closed;
};

class ClosedDescriptors : public Console, public ::testing::WithParamInterface<ClosedCase> {};

// Each descriptor 0-2 closed at start is /dev/null once the board runs, and none of
// them is the multicast socket (which would otherwise take the lowest free number).
TEST_P(ClosedDescriptors, AreOpenedOnDevNull) {
    CloseSet closed = GetParam().closed;
    ChildProcess s(dir_);
    s.set_child_setup(close_standard_descriptors, &closed);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_TRUE(group_.receive(kPacketTimeoutMs)) << s.log();
    for (int fd = 0; fd < 3; ++fd) {
        const std::string link = link_of(s.pid(), fd);
        EXPECT_EQ(link.find("socket:"), std::string::npos) << "descriptor " << fd << ": " << link;
        if (closed.fd[fd]) {
            EXPECT_EQ(link, "/dev/null") << "descriptor " << fd;
        }
    }
    s.signal_it(SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0) << s.log();
}

INSTANTIATE_TEST_SUITE_P(
    Start, ClosedDescriptors,
    ::testing::Values(ClosedCase{"Input", {{true, false, false}}},
                      ClosedCase{"Output", {{false, true, false}}},
                      ClosedCase{"Error", {{false, false, true}}},
                      ClosedCase{"InputAndError", {{true, false, true}}},
                      ClosedCase{"All", {{true, true, true}}}),
    [](const ::testing::TestParamInfo<ClosedCase>& i) { return std::string(i.param.name); });

// With standard input closed at start, a command sent as a datagram to the port the
// board sends from changes nothing: the console never reads a socket.
class NetworkCommand : public Console, public ::testing::WithParamInterface<const char*> {};

TEST_P(NetworkCommand, ChangesNothing) {
    CloseSet closed{{true, false, false}};
    ChildProcess s(dir_);
    s.set_child_setup(close_standard_descriptors, &closed);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    sockaddr_in board{};
    ASSERT_TRUE(group_.receive(kPacketTimeoutMs, &board)) << s.log();
    ASSERT_NE(board.sin_port, 0);

    const int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(tx, 0);
    const std::string key = GetParam();
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(sendto(tx, key.data(), key.size(), 0, reinterpret_cast<sockaddr*>(&board),
                         sizeof board),
                  ssize_t(key.size()));
    close(tx);
    // Time enough for any command to act: many frames later the board still runs,
    // has not restarted and has written nothing.
    for (int n = 0; n < 50; ++n) ASSERT_TRUE(group_.receive(kPacketTimeoutMs)) << n << "\n" << s.log();
    EXPECT_EQ(s.wait_exit(0), -1) << s.log();
    const std::string log = s.log();
    EXPECT_EQ(count_of(log, "Starting\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "Writing captured data"), 0u) << log;
    EXPECT_FALSE(exists(dir_ + "/test.bin"));
    EXPECT_NE(log.find(console_closed_line("standard input is a device that is not a terminal, "
                                           "and commands are read only from a terminal, a pipe "
                                           "or a file",
                                           s.pid())),
              std::string::npos)
        << log;
    s.signal_it(SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0) << log;
}

INSTANTIATE_TEST_SUITE_P(Keys, NetworkCommand, ::testing::Values("t\n", "w", "r"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(1, i.param[0]);
                         });

// --- The end of the console's input ----------------------------------------------

struct Terminal {
    int master = -1;
    char slave[128] = {};
};

void input_from_terminal(void* arg) {
    const Terminal* t = static_cast<const Terminal*>(arg);
    const int fd = open(t->slave, O_RDWR | O_NOCTTY);
    if (fd < 0) _exit(126);
    dup2(fd, 0);
    close(fd);
}

enum class InputEnd { ctrl_d, hang_up, pipe_end };

struct EndCase {
    const char* name;
    InputEnd how;
    const char* why;  // in the "Console closed" line; null: the console reads on
};

class InputEnds : public Console, public ::testing::WithParamInterface<EndCase> {};

// Ctrl-D on the board's terminal is said and ignored: the terminal can still type,
// and does. A terminal that hangs up, or a pipe that ends, closes the console: the
// board says so and how to stop it, and runs on until a signal ends it like t.
TEST_P(InputEnds, IsSaidAndTheBoardRunsOn) {
    const EndCase& c = GetParam();
    Terminal term;
    ChildProcess s(dir_);
    if (c.how != InputEnd::pipe_end) {
        term.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(term.master, 0);
        ASSERT_EQ(grantpt(term.master), 0);
        ASSERT_EQ(unlockpt(term.master), 0);
        ASSERT_EQ(ptsname_r(term.master, term.slave, sizeof term.slave), 0);
        s.set_child_setup(input_from_terminal, &term);
    }
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_TRUE(group_.receive(kPacketTimeoutMs)) << s.log();
    ASSERT_TRUE(s.wait_log("\n>\n")) << s.log();
    auto type = [&](const char* keys) {
        ASSERT_EQ(write(term.master, keys, strlen(keys)), ssize_t(strlen(keys)));
    };
    switch (c.how) {
        case InputEnd::ctrl_d: type("\x04"); break;
        case InputEnd::hang_up:
            close(term.master);
            term.master = -1;
            break;
        case InputEnd::pipe_end: s.close_input(); break;
    }
    if (!c.why) {
        ASSERT_TRUE(s.wait_log("End of input (Ctrl-D) ignored: the console goes on reading; t "
                               "terminates the board\n"))
            << s.log();
        type("w\n");
        ASSERT_TRUE(s.wait_log("Writing captured data to file test.bin\n")) << s.log();
        type("t\n");
        EXPECT_EQ(s.wait_exit(), 0) << s.log();
        EXPECT_EQ(count_of(s.log(), "Console closed"), 0u) << s.log();
        close(term.master);
        return;
    }
    const std::string line = console_closed_line(c.why, s.pid());
    ASSERT_TRUE(s.wait_log(line)) << s.log();
    for (int n = 0; n < 20; ++n) ASSERT_TRUE(group_.receive(kPacketTimeoutMs)) << n << "\n" << s.log();
    s.signal_it(SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0) << s.log();
    EXPECT_EQ(count_of(s.log(), "Console closed"), 1u) << s.log();
}

INSTANTIATE_TEST_SUITE_P(
    Console, InputEnds,
    ::testing::Values(EndCase{"CtrlDOnTheTerminal", InputEnd::ctrl_d, nullptr},
                      EndCase{"TerminalHangsUp", InputEnd::hang_up, "the terminal has hung up"},
                      EndCase{"PipeEnds", InputEnd::pipe_end, "end of standard input"}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return std::string(i.param.name); });

// --- test.bin on a full disk -------------------------------------------------------

// Mounts made from here on are this process's own (and its children's): a mount
// namespace of its own, nothing propagated back. Needs root, as the tests run.
bool private_mounts(std::string& why) {
    static int result = -1;
    static std::string reason;
    if (result < 0) {
        result = unshare(CLONE_NEWNS) == 0 &&
                 mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!result) reason = std::string("no mount namespace of our own: ") + strerror(errno);
    }
    why = reason;
    return result == 1;
}

void work_in_disk(void* arg) {
    if (chdir(static_cast<const char*>(arg)) != 0) _exit(126);
}

struct DiskCase {
    const char* name;
    const char* size;       // of the tmpfs the board works on
    bool earlier_dump;      // a test.bin of 40000 bytes is there first
    bool written;           // the new dump fits beside it
};

class FullDisk : public Console, public ::testing::WithParamInterface<DiskCase> {};

// test.bin on a tmpfs too small for it: the board says so and runs on, test.bin is
// either the earlier dump, untouched, or absent, and no partial file is left. With
// room for both the new dump replaces the earlier one.
TEST_P(FullDisk, NeverLeavesAPartialDumpNorLosesTheEarlierOne) {
    const DiskCase& c = GetParam();
    std::string why;
    if (!private_mounts(why)) GTEST_SKIP() << why;
    const std::string disk = dir_ + "/disk";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, (std::string("size=") + c.size).c_str()), 0)
        << strerror(errno);
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    std::ofstream(disk + "/sonarray.cfg") << kConfig;
    // An earlier dump of another (shorter) frame length.
    const std::string earlier = bytes_of(Words(10000, 0x00ABCDEFu));
    if (c.earlier_dump) {
        std::ofstream(disk + "/test.bin", std::ios::binary) << earlier;
        ASSERT_EQ(read_file(disk + "/test.bin"), earlier);
    }

    ChildProcess s(dir_);  // its output beside the disk, not on it
    std::string disk_path = disk;
    s.set_child_setup(work_in_disk, &disk_path[0]);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_TRUE(group_.receive(kPacketTimeoutMs)) << s.log();
    s.type("w\n");
    ASSERT_TRUE(s.wait_log("Writing captured data to file test.bin\n")) << s.log();
    for (int n = 0; n < 10; ++n) ASSERT_TRUE(group_.receive(kPacketTimeoutMs)) << n << "\n" << s.log();
    s.type("t\n");
    ASSERT_EQ(s.wait_exit(), 0) << s.log();

    const std::string log = s.log();
    std::set<std::string> want_names = {"sonarray.cfg"};
    if (c.written) {
        EXPECT_EQ(count_of(log, "error: test.bin"), 0u) << log;
        EXPECT_TRUE(is_whole_dump(read_file(disk + "/test.bin")));
        want_names.insert("test.bin");
    } else {
        EXPECT_NE(log.find("error: test.bin could not be written: No space left on device (any "
                           "earlier test.bin is kept)\n"),
                  std::string::npos)
            << log;
        if (c.earlier_dump) {
            EXPECT_TRUE(read_file(disk + "/test.bin") == earlier) << "the earlier dump is changed";
            want_names.insert("test.bin");
        }
    }
    EXPECT_EQ(names_in(disk), want_names);
}

INSTANTIATE_TEST_SUITE_P(
    Tmpfs, FullDisk,
    ::testing::Values(DiskCase{"NoRoomBesideTheEarlierDump", "48k", true, false},
                      DiskCase{"NoRoomAtAll", "32k", false, false},
                      DiskCase{"RoomForBoth", "160k", true, true}),
    [](const ::testing::TestParamInfo<DiskCase>& i) { return std::string(i.param.name); });

// --- Signals while test.bin is written ---------------------------------------------

struct SignalSetup {
    int out_pipe = -1;  // when set, becomes the board's standard output
};

void board_as_a_shell_starts_it(void* arg) {
    const SignalSetup* s = static_cast<const SignalSetup*>(arg);
    signal(SIGPIPE, SIG_DFL);  // this test process ignores it, and exec would pass that on
    if (s->out_pipe >= 0) dup2(s->out_pipe, 1);
}

struct SignalCase {
    const char* name;
    int sig;          // sent to the board; 0: its standard output's reader goes away
    int exit_code;
};

class SignalDuringDump : public Console, public ::testing::WithParamInterface<SignalCase> {};

// The board dumps frame after frame (w typed over and over) and is hit at a random
// moment: test.bin is always a whole dump, the earlier one or a new one, never a cut
// file. Only a kill that no program can answer may leave its partial file behind,
// under its own name. A reader of standard output that goes away (SIGPIPE) does not
// end the board at all.
TEST_P(SignalDuringDump, NeverLeavesAPartialFileUnderTheFinalName) {
    const SignalCase& c = GetParam();
    constexpr int kTries = 25;
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    for (int attempt = 0; attempt < kTries; ++attempt) {
        SCOPED_TRACE("try " + std::to_string(attempt + 1) + ", seed " + std::to_string(seed));
        std::ofstream(dir_ + "/test.bin", std::ios::binary) << frame_bytes(0);
        int out[2] = {-1, -1};
        SignalSetup setup;
        if (c.sig == 0) {
            ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
            fcntl(out[0], F_SETFL, O_NONBLOCK);
            fcntl(out[0], F_SETPIPE_SZ, 1 << 20);  // room for the lines until it is drained
            setup.out_pipe = out[1];
        }
        group_.drain();
        ChildProcess s(dir_);
        s.set_child_setup(board_as_a_shell_starts_it, &setup);
        ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
        if (out[1] >= 0) close(out[1]);
        ASSERT_TRUE(s.wait_log("Starting\n")) << s.log();
        ASSERT_TRUE(group_.receive(kPacketTimeoutMs)) << s.log();
        // From the first dump on, a random time while the board dumps on.
        s.type("w");
        ASSERT_TRUE(s.wait_log("Writing captured data to file test.bin\n")) << s.log();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(random));
        char sink[4096];
        while (std::chrono::steady_clock::now() < until) {
            s.type("w");
            while (out[0] >= 0 && read(out[0], sink, sizeof sink) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (c.sig != 0) {
            s.signal_it(c.sig);
        } else {
            close(out[0]);
            // Written lines now fail; more dumps, then the end as ever.
            for (int n = 0; n < 20; ++n) s.type("w");
            for (int n = 0; n < 5; ++n) ASSERT_TRUE(group_.receive(kPacketTimeoutMs)) << s.log();
            s.type("t\n");
        }
        ASSERT_EQ(s.wait_exit(), c.exit_code) << s.log();
        const std::string bin = read_file(dir_ + "/test.bin");
        ASSERT_TRUE(is_whole_dump(bin)) << "test.bin holds " << bin.size() << " bytes that are no "
                                        << "whole dump\n" << s.log();
        if (c.sig != SIGKILL) {
            EXPECT_EQ(partial_files_in(dir_), 0u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringDump,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM, 0},
                                           SignalCase{"SIGINT", SIGINT, 0},
                                           SignalCase{"SIGPIPE", 0, 0},
                                           SignalCase{"SIGKILL", SIGKILL, 128 + SIGKILL}),
                         [](const ::testing::TestParamInfo<SignalCase>& i) {
                             return std::string(i.param.name);
                         });

// --- Replaying a dump that is not whole frames -------------------------------------

// Every start-up cycle says what it does with the part frame at the end.
TEST_F(Console, ADumpOfPartFramesIsWarnedAboutAtEveryCycle) {
    Words part = dump_;
    part.resize(dump_.size() - frame_words_ / 2);  // 2.5 frames
    ASSERT_TRUE(write_words(dir_ + "/dump.bin", part));
    ChildProcess s(dir_);
    ASSERT_TRUE(s.start(SONARRAY_BIN, {}, replay()));
    ASSERT_TRUE(group_.receive(kPacketTimeoutMs)) << s.log();
    s.type("r\n");
    const std::string warning = "warning: SONARRAY_REPLAY: \"" + dir_ +
                                "/dump.bin\": 125000 bytes is not a whole number of frames of "
                                "50000 bytes (5 blocks): its 2 whole frames are replayed, the "
                                "last 25000 bytes are skipped\n";
    ASSERT_TRUE(s.wait_log(warning, 2)) << s.log();
    s.type("t\n");
    EXPECT_EQ(s.wait_exit(), 0) << s.log();
}

}  // namespace
