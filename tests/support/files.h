#pragma once
#include <cstdint>
#include <string>
#include <vector>

std::string read_file(const std::string& path);
std::size_t count_of(const std::string& text, const std::string& what);
// Writes words as a raw dump: little-endian 32-bit words, no header.
bool write_words(const std::string& path, const std::vector<uint32_t>& words);

// A fresh directory under /tmp, removed at the end unless the test failed (then
// its path is printed, so the programs' output can be read).
class TempDir {
public:
    explicit TempDir(const char* prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void keep() { keep_ = true; }

private:
    std::string path_;
    bool keep_ = false;
};
