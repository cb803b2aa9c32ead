/*
 * Opens a path without blocking, accepts it only when it is a regular file within the size limit,
 * and then reads exactly the size recorded at the open. A refused file keeps its descriptor, which
 * lets read_file tell a path that could not be opened from a file that was turned down. Failures
 * return false with the reason in why.
 */
#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace files {

namespace {

const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

}  // namespace

regular_file::~regular_file() {
    if (fd_ >= 0) ::close(fd_);
}

bool regular_file::open(const std::string& path, uint64_t max_bytes, std::string& why) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of waiting.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // Stored before the checks below, so opened() is true for a refused file too and the
    // destructor closes it.
    fd_ = fd;
    struct stat st;
    // Type and size come from the open descriptor, so replacing the path meanwhile cannot change
    // which file was checked.
    if (::fstat(fd, &st) != 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = std::string("not a regular file (") + kind_of(st.st_mode) + ")";
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ > max_bytes) {
        why = std::to_string(size_) + " bytes is larger than the limit of " +
              std::to_string(max_bytes) + " bytes";
        return false;
    }
    return true;
}

// dst must hold size() bytes. The file offset is not rewound, so a second call on a non-empty file
// fails.
bool regular_file::read_all(void* dst, std::string& why) {
    char* out = static_cast<char*>(dst);
    uint64_t got = 0;
    while (got < size_) {
        const ssize_t n = ::read(fd_, out + got, static_cast<std::size_t>(size_ - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            why = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
    }
    // Asking for one byte beyond the recorded size detects growth: only a return of 0 passes.
    char extra;
    ssize_t more;
    do {
        more = ::read(fd_, &extra, 1);
    } while (more < 0 && errno == EINTR);
    if (got != size_ || more != 0) {
        why = "the file changed size while it was read";
        return false;
    }
    return true;
}

bool read_file(const std::string& path, uint64_t max_bytes, std::string& bytes, std::string& why,
               bool* cannot_open) {
    regular_file f;
    const bool ok = f.open(path, max_bytes, why);
    if (cannot_open) *cannot_open = !f.opened();
    if (!ok) return false;
    bytes.assign(static_cast<std::size_t>(f.size()), '\0');
    // An empty file succeeds without a read.
    return bytes.empty() || f.read_all(&bytes[0], why);
}

}  // namespace files
