#pragma once
// A program under test, run in its own working directory: standard input is a pipe
// the test writes to, standard output and error go to stdout.txt and stderr.txt
// there. SONARRAY_* variables of the test's own environment are not passed on;
// the test names the ones it wants.
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// The command words that start `program`: in a cross build, a program built for the
// target goes behind the emulator CMake names (CMAKE_CROSSCOMPILING_EMULATOR);
// otherwise just the program.
std::vector<std::string> target_launcher(const std::string& program);

class ChildProcess {
public:
    explicit ChildProcess(std::string dir) : dir_(std::move(dir)) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args`; false when it cannot be started.
    bool start(const std::string& program, const std::vector<std::string>& args = {},
               const std::map<std::string, std::string>& env = {});
    // Runs in the child just before the program starts, after its standard streams
    // and working directory are set (to close or replace a descriptor, say). Only
    // async-signal-safe calls: the test may have threads.
    void set_child_setup(void (*setup)(void*), void* arg) {
        setup_ = setup;
        setup_arg_ = arg;
    }
    void type(const std::string& keys);
    void close_input();
    void signal_it(int sig);
    pid_t pid() const { return pid_; }

    // Exit code (128 + signal when killed), or -1 when it has not ended within
    // `seconds`.
    int wait_exit(double seconds = 60);
    // Waits until standard error holds `what` at least `times` times.
    bool wait_log(const std::string& what, std::size_t times = 1, double seconds = 30) const;

    std::string log() const;  // standard error so far
    std::string out() const;  // standard output so far
    // Resident set size in KiB from /proc, or 0 when the process is gone.
    long resident_kib() const;

private:
    std::string dir_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    void (*setup_)(void*) = nullptr;
    void* setup_arg_ = nullptr;
};
