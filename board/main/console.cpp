// The operator console: menu, prompt and one-letter commands on standard input.
// It only sets the three flags of the run parameters; the worker threads act on
// them at their own points. SIGINT and SIGTERM reach this thread only (the others
// block them) and end the program as t does.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "main/pipeline.h"

namespace {

int g_wake[2] = {-1, -1};  // self-pipe: the signal handler writes, the console reads

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    const char b = 1;
    ssize_t r = write(g_wake[1], &b, 1);  // non-blocking; a full pipe is already awake
    (void)r;
    errno = saved;
}

// Input of the console: characters of standard input, white space skipped.
class ConsoleInput {
public:
    enum { kEnd = -1, kStopSignal = -2 };

    // The next non-blank character; kEnd at the end of input or a read failure,
    // kStopSignal when SIGINT or SIGTERM arrived. After kEnd standard input is
    // not read again and only a signal ends the wait.
    int next() {
        for (;;) {
            if (!at_end_) {
                while (pos_ < len_) {
                    const unsigned char c = static_cast<unsigned char>(data_[pos_++]);
                    if (!std::isspace(c)) return c;
                }
            }
            pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {0, POLLIN, 0}};
            const int n = poll(fds, at_end_ ? 1 : 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return end_of_input();
            }
            if (fds[0].revents & POLLIN) return kStopSignal;
            if (at_end_) continue;
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
                const ssize_t r = read(0, data_, sizeof data_);
                if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (r <= 0) return end_of_input();
                pos_ = 0;
                len_ = static_cast<std::size_t>(r);
            }
        }
    }

private:
    int end_of_input() {
        at_end_ = true;
        return kEnd;
    }
    char data_[256];
    std::size_t pos_ = 0, len_ = 0;
    bool at_end_ = false;
};

}  // namespace

bool console_install_signals() {
    if (pipe(g_wake) != 0) return false;
    for (int fdw : g_wake) {
        fcntl(fdw, F_SETFD, FD_CLOEXEC);
        fcntl(fdw, F_SETFL, fcntl(fdw, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Blocked here, so every thread created from now on blocks them too; the
    // console thread alone unblocks them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return true;
}

void console_terminate() {
    board.console.terminate = true;
    on_stop_signal(0);  // the console leaves its wait as for a signal
}

void print_menu() {
    static const char* const lines[] = {
        "Control menu:\n",
        "    w - write raw binary data to file\n",
        "    r - restart capture process (after update of cfg file)\n",
        "    t - terminate application\n",
    };
    for (const char* l : lines) {
        std::fputs(l, stderr);
        std::fflush(stderr);
    }
}

void* ctrl_thread(void*) {
    pthread_setname_np(pthread_self(), "console");  // for top, perf and /proc
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);

    ConsoleInput in;
    bool reading = true;
    while (!board.console.terminate) {
        if (reading) {
            print_menu();
            std::fputs(">\n", stderr);
            std::fflush(stderr);
        }
        const int c = in.next();
        if (c == ConsoleInput::kStopSignal) {
            board.console.terminate = true;
            break;
        }
        if (c == ConsoleInput::kEnd) {
            // No more commands: the pipeline runs on until a signal ends it.
            reading = false;
            continue;
        }
        switch (c) {
            case 'w': board.console.write_raw = true; break;
            case 'r': board.console.restart = true; break;
            case 't': board.console.terminate = true; break;
            default: break;
        }
    }
    return nullptr;
}
