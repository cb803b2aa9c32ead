/*
 * Fills each closed descriptor among 0, 1 and 2 with /dev/null, so that no file or socket opened
 * later takes a standard stream's number and receives its output, then ignores SIGPIPE
 * process-wide.
 */
#include "main/process_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

bool settle_process(std::string& why) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number: fd itself, as the ones below are open.
        const int got = open("/dev/null", O_RDWR);
        if (got != fd) {
            why = std::string("descriptor ") + std::to_string(fd) +
                  " is closed and /dev/null cannot be opened in its place: " +
                  (got < 0 ? std::strerror(errno) : "another number was given");
            if (got >= 0) close(got);
            return false;
        }
    }
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    // A write to a pipe or socket whose reader is gone now fails with EPIPE instead of ending the
    // process.
    sigaction(SIGPIPE, &sa, nullptr);
    return true;
}
