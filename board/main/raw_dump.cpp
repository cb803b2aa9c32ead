#include "main/raw_dump.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool write_all(int fd, const unsigned char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;  // a write that takes nothing and says nothing
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// The directory entry of a rename is on the disk only once the directory is synced.
void sync_working_directory() {
    const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

}  // namespace

bool write_raw_dump_file(const char* name, const uint32_t* words, std::size_t count,
                         std::string& why) {
    const std::string partial =
        std::string(name) + "." + std::to_string(static_cast<long>(getpid())) + ".partial";
    // A file of this name is one this process left (a pid used again after a kill):
    // removed, then made anew with O_EXCL, so no link or earlier file is written through.
    ::unlink(partial.c_str());
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = true;
    unsigned char buf[16384];
    for (std::size_t i = 0; i < count && ok;) {
        std::size_t n = 0;
        for (; n + 4 <= sizeof buf && i < count; ++i, n += 4) {
            const uint32_t w = words[i];
            buf[n] = static_cast<unsigned char>(w);
            buf[n + 1] = static_cast<unsigned char>(w >> 8);
            buf[n + 2] = static_cast<unsigned char>(w >> 16);
            buf[n + 3] = static_cast<unsigned char>(w >> 24);
        }
        ok = write_all(fd, buf, n);
    }
    // Some file systems report a full disk only when the data go out.
    ok = ok && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(partial.c_str(), name) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(partial.c_str());
        why = std::strerror(err);
        return false;
    }
    sync_working_directory();
    return true;
}
