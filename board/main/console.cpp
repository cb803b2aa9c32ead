// The operator console: menu, prompt and one-letter commands on standard input.
// It only sets the three flags of its board's console; the worker threads act on
// them at their own points. SIGINT, SIGTERM and SIGHUP reach this thread only (the
// others block them): the first two end the program as t does, SIGHUP reloads the
// configuration as r does (a service has no console to type r on).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "main/pipeline.h"

namespace {

// What a byte on the wake-up pipe asks for.
constexpr char kWakeStop = 's';    // t from another thread, SIGINT, SIGTERM
constexpr char kWakeReload = 'h';  // SIGHUP

void wake(int fd, char what) {
    const int saved = errno;
    ssize_t r = write(fd, &what, 1);  // non-blocking; a full pipe is already awake
    (void)r;
    errno = saved;
}

// The write end of the wake-up pipe of the board that installed the handlers. A
// signal reaches the process, not a board, and a handler is given nothing but the
// signal's number: this descriptor is how it finds its board (set once, before any
// thread runs; only read after that).
std::atomic<int> g_signal_wake_fd{-1};

extern "C" void on_stop_signal(int) { wake(g_signal_wake_fd.load(), kWakeStop); }
// SIGHUP: the console thread sets the flags that r sets (the worker threads see them
// at the next hand-over) without writing a menu.
extern "C" void on_reload_signal(int) { wake(g_signal_wake_fd.load(), kWakeReload); }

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

    ConsoleInput(console_flags& flags, int wake_fd) : flags_(flags), wake_fd_(wake_fd) {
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
            pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {0, POLLIN, 0}};
            const int n = poll(fds, at_end_ ? 1 : 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                end_reason_ = std::string("waiting for standard input failed (") +
                              std::strerror(errno) + ")";
                at_end_ = true;
                continue;
            }
            if ((fds[0].revents & POLLIN) && woken_to_stop()) return kStopSignal;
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
    // Takes what the wake-up pipe holds: a reload sets the flags of r (as many
    // reloads as bytes are one restart), a stop ends the wait.
    bool woken_to_stop() {
        char bytes[64];
        bool stop = false;
        for (ssize_t n; (n = read(wake_fd_, bytes, sizeof bytes)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                if (bytes[i] == kWakeReload) {
                    flags_.reload_signalled = true;
                    flags_.restart = true;
                } else {
                    stop = true;
                }
            }
        }
        return stop;
    }

    console_flags& flags_;
    int wake_fd_;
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

console_wakeup::~console_wakeup() {
    // The handlers write nowhere once the pipe is gone (not to a descriptor that
    // the number may be given to next).
    int mine = write_fd;
    g_signal_wake_fd.compare_exchange_strong(mine, -1);
    if (read_fd >= 0) close(read_fd);
    if (write_fd >= 0) close(write_fd);
}

bool console_install_signals(board_state& board) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    for (int fdw : fds) {
        fcntl(fdw, F_SETFD, FD_CLOEXEC);
        fcntl(fdw, F_SETFL, fcntl(fdw, F_GETFL) | O_NONBLOCK);
    }
    board.wakeup.read_fd = fds[0];
    board.wakeup.write_fd = fds[1];
    g_signal_wake_fd = fds[1];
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

void console_terminate(board_state& board) {
    board.console.terminate = true;
    // The console leaves its wait as for a signal (a board without a console thread
    // has no pipe, and nobody to wake).
    if (board.wakeup.write_fd >= 0) wake(board.wakeup.write_fd, kWakeStop);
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

void* ctrl_thread(void* arg) {
    pthread_setname_np(pthread_self(), "console");  // for top, perf and /proc
    board_state& board = *static_cast<board_state*>(arg);
    const sigset_t set = console_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);

    ConsoleInput in(board.console, board.wakeup.read_fd);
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
