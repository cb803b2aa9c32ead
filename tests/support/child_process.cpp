/*
 * Runs a program with fork and exec, feeds it through a pipe and follows it by polling. start()
 * leaves the parent with pid_ and stdin_fd_, on which the other methods act. Output comes back
 * only through the two files in dir_, which log() and out() read whole at each call. Once
 * wait_exit() has reaped the child, pid_ is -1 and signals, waits and memory queries no longer
 * touch a process.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "files.h"

extern char** environ;

namespace {

// The ELF machine field of a file, or -1 when it is no ELF file (a script, say).
int elf_machine(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    unsigned char h[20] = {};
    if (!f.read(reinterpret_cast<char*>(h), sizeof h)) return -1;
    if (h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return -1;
    return h[18] | (h[19] << 8);  // e_machine, little-endian on every target we build
}

}  // namespace

std::vector<std::string> target_launcher(const std::string& program) {
    std::vector<std::string> words;
#ifdef SONAR_TARGET_EMULATOR
    // A cross build: this test runs under the emulator, and a program built for the
    // same machine (sonarray, say) must be started through it too, since the host
    // cannot run it by itself. Programs of the host (/usr/bin/time) start directly.
    const int target = elf_machine("/proc/self/exe");
    // A script gives -1, which differs from the target, and starts directly. If the test's own
    // machine cannot be read, everything goes through the emulator.
    if (target < 0 || elf_machine(program) == target) {
        std::istringstream in(SONAR_TARGET_EMULATOR);
        for (std::string w; in >> w;) words.push_back(w);
    }
#else
    (void)program;
    (void)elf_machine;
#endif
    words.push_back(program);
    return words;
}

// A child still running is killed and then reaped, so that no test leaves a process or a zombie
// behind.
ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (stdin_fd_ >= 0) close(stdin_fd_);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
    // All strings and pointer arrays are built before the fork: in the child of a threaded
    // process, allocating memory could block on a lock that another thread held.
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "SONARRAY_", 9) != 0) envs.push_back(*e);
    for (const auto& kv : env) envs.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    // The pointers refer into envs, so that vector must not change from here on; argv depends on
    // argv_s in the same way.
    for (std::string& s : envs) envp.push_back(&s[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argv_s = target_launcher(program);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : argv_s) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    int in[2];
    if (pipe(in) != 0) return false;
    // Without this, writing to a program that has ended would kill the test itself; now write()
    // just fails. The setting holds for the whole test process.
    signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        dup2(in[0], 0);
        close(in[0]);
        // If the child kept its copy of the write end, it would never see end of input after
        // close_input().
        close(in[1]);
        // The directory changes first because the two output names below are relative to it.
        if (chdir(dir_.c_str()) != 0) _exit(127);
        const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        if (setup_) setup_(setup_arg_);
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when exec fails; _exit skips the exit handlers and stream buffers copied
        // from the test. The test sees this as exit code 127, since start() has already returned
        // true.
        _exit(127);
    }
    close(in[0]);
    stdin_fd_ = in[1];
    return true;
}

void ChildProcess::type(const std::string& keys) {
    if (stdin_fd_ < 0) return;
    const ssize_t n = write(stdin_fd_, keys.data(), keys.size());
    (void)n;  // a program that has ended no longer reads; its exit code tells
}

void ChildProcess::close_input() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
}

void ChildProcess::signal_it(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

int ChildProcess::wait_exit(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The number may be reused once the child is reaped, so it is forgotten here. A child
            // killed by SIGKILL (9) returns 137.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool ChildProcess::wait_log(const std::string& what, std::size_t times, double seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Counts over the whole log each time, so text written before this call counts too.
    while (count_of(log(), what) < times) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string ChildProcess::log() const { return read_file(dir_ + "/stderr.txt"); }
std::string ChildProcess::out() const { return read_file(dir_ + "/stdout.txt"); }

long ChildProcess::resident_kib() const {
    if (pid_ <= 0) return 0;
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        // Skips the rest of the line, so that the next word read is a key again. A zombie has no
        // VmRSS line and ends in the 0 below.
        status.ignore(1 << 12, '\n');
    }
    return 0;
}
