// The console where the world is unkind: standard descriptors closed at start,
// datagrams at the board's own port, the end of a terminal's input. The real
// sonarray in a temporary working directory, replaying a dump as fast as it can.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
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

private:
    int fd_ = -1;
    bool ok_ = false;
};

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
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

}  // namespace
