// The operator console: menu, prompt and one-letter commands on standard input.
// It only sets the three flags of the run parameters; the worker threads act on
// them at their own points. SIGINT, SIGTERM and SIGHUP reach this thread only (the
// others block them): the first two end the program as t does, SIGHUP reloads the
// configuration as r does (a service has no console to type r on).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

// Where the console's commands come from. Only a terminal, a pipe or a file is read:
// anything else on descriptor 0 (a socket above all, which would let the network
// type commands; a device such as /dev/null or /dev/zero) is never read.
enum class InputKind { terminal, pipe, file, refused };

InputKind kind_of_input(const char** what) {
    struct stat st;
    if (fstat(0, &st) != 0) {
        *what = "closed";
        return InputKind::refused;
    }
    if (isatty(0)) return InputKind::terminal;
    if (S_ISFIFO(st.st_mode)) return InputKind::pipe;
    if (S_ISREG(st.st_mode)) return InputKind::file;
    *what = S_ISSOCK(st.st_mode)  ? "a socket"
            : S_ISCHR(st.st_mode) ? "a device that is not a terminal"
            : S_ISDIR(st.st_mode) ? "a directory"
                                  : "neither a terminal, a pipe nor a file";
    return InputKind::refused;
}

// SIGHUP: the flag that r sets, stored without a lock (the flags are lock-free
// atomics). The worker threads see it at the next hand-over; no wake-up is needed.
extern "C" void on_reload_signal(int) {
    board.console.reload_signalled = true;
    board.console.restart = true;
}

// The signals the console thread alone receives.
sigset_t console_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Input of the console: characters of standard input, white space skipped.
class ConsoleInput {
public:
    enum { kEnd = -1, kStopSignal = -2, kTerminalEof = -3 };

    ConsoleInput() {
        const char* what = "";
        kind_ = kind_of_input(&what);
        if (kind_ == InputKind::refused) {
            end_reason_ = std::string("standard input is ") + what +
                          ", and commands are read only from a terminal, a pipe or a file";
            at_end_ = true;
        }
    }

    // The next non-blank character; kStopSignal when SIGINT or SIGTERM arrived.
    // kEnd once, when the input has ended for good (end of a pipe or a file, a read
    // failure, a terminal that hung up, an input that is never read): end_reason()
    // says which, and standard input is not read again, so only a signal ends the
    // wait. kTerminalEof at an end of file typed on a terminal (Ctrl-D): the
    // terminal is still there, and reading goes on.
    int next() {
        for (;;) {
            if (!at_end_) {
                while (pos_ < len_) {
                    const unsigned char c = static_cast<unsigned char>(data_[pos_++]);
                    if (!std::isspace(c)) return c;
                }
            }
            if (at_end_ && !end_told_) {
                end_told_ = true;
                return kEnd;
            }
            pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {0, POLLIN, 0}};
            const int n = poll(fds, at_end_ ? 1 : 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                end_reason_ = std::string("waiting for standard input failed (") +
                              std::strerror(errno) + ")";
                at_end_ = true;
                continue;
            }
            if (fds[0].revents & POLLIN) return kStopSignal;
            if (at_end_) continue;
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
                const ssize_t r = read(0, data_, sizeof data_);
                if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (r < 0) {
                    end_reason_ = std::string("standard input cannot be read (") +
                                  std::strerror(errno) + ")";
                    at_end_ = true;
                    continue;
                }
                if (r == 0) {
                    // On a terminal an end of file is a key the user typed, unless the
                    // terminal itself has gone (a hang-up: then every read ends at once).
                    const bool gone = (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
                    if (kind_ == InputKind::terminal && !gone) return kTerminalEof;
                    end_reason_ = kind_ == InputKind::terminal ? "the terminal has hung up"
                                                               : "end of standard input";
                    at_end_ = true;
                    continue;
                }
                pos_ = 0;
                len_ = static_cast<std::size_t>(r);
            }
        }
    }

    const std::string& end_reason() const { return end_reason_; }

private:
    char data_[256];
    std::size_t pos_ = 0, len_ = 0;
    InputKind kind_ = InputKind::refused;
    bool at_end_ = false;
    bool end_told_ = false;
    std::string end_reason_;
};

void log_terminal_eof() {
    std::fputs(
        "End of input (Ctrl-D) ignored: the console goes on reading; t terminates the board\n",
        stderr);
    std::fflush(stderr);
}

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
    sa.sa_handler = on_reload_signal;
    sigaction(SIGHUP, &sa, nullptr);
    // Blocked here, so every thread created from now on blocks them too; the
    // console thread alone unblocks them. (A capture thread writing test.bin is
    // never interrupted by them.)
    const sigset_t set = console_signals();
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
    const sigset_t set = console_signals();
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
            // No more commands: the pipeline runs on until a signal ends it. Said
            // once, with the way to end it, since t can no longer be typed.
            std::fprintf(stderr,
                         "Console closed (%s): no more commands are read. The board runs on; "
                         "stop it with Ctrl-C or kill %ld (SIGINT or SIGTERM)\n",
                         in.end_reason().c_str(), static_cast<long>(getpid()));
            std::fflush(stderr);
            reading = false;
            continue;
        }
        if (c == ConsoleInput::kTerminalEof) {
            // Ctrl-D at the board's own terminal: ending the board on it would stop
            // the sonar on a key that means "no more input" to most programs and is
            // easily hit; closing the console would leave a board that only a signal
            // ends while its operator still sits at the terminal. So it is ignored.
            log_terminal_eof();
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
