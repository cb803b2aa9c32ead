#pragma once
// Input files of the board program (sonarray.cfg, a scene, a replay dump) come from
// the user and may be anything a path can name: a FIFO without a writer (opening it
// would block for ever), a device such as /dev/zero (reading it never ends) or a
// file far larger than the program can hold. These helpers open only regular files,
// never block in the open, refuse a file above a stated size before reading it and
// read it in one pass into the caller's memory.
#include <cstddef>
#include <cstdint>
#include <string>

namespace files {

class regular_file {
public:
    regular_file() = default;
    regular_file(const regular_file&) = delete;
    regular_file& operator=(const regular_file&) = delete;
    ~regular_file();

    // Opens `path` for reading. False, with `why` set to the reason ("cannot open:
    // No such file or directory", "not a regular file (a FIFO)", "3000000000 bytes
    // is larger than the limit of 268435456 bytes"), when it is not a regular file
    // of at most max_bytes bytes; `opened` tells whether the open itself succeeded.
    bool open(const std::string& path, uint64_t max_bytes, std::string& why);
    bool opened() const { return fd_ >= 0; }
    // The size the file had when it was opened.
    uint64_t size() const { return size_; }
    // Reads the whole file (size() bytes) into dst. False with `why` set when the
    // read fails or the file changed size meanwhile.
    bool read_all(void* dst, std::string& why);

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Reads a whole regular file as bytes. `cannot_open` is set when the path could not
// be opened at all (missing, no permission), as opposed to a file that opened but
// is refused (not regular, too large, unreadable).
bool read_file(const std::string& path, uint64_t max_bytes, std::string& bytes, std::string& why,
               bool* cannot_open = nullptr);

}  // namespace files
