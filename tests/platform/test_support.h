#pragma once
// Small helpers shared by the platform tests: a temporary file and a manual clock.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "platform/platform.h"

namespace platform_test {

// A file holding `bytes` in a fresh temporary folder, removed with it when the object
// goes (kept when the test failed, see TempDir).
class TempFile {
public:
    explicit TempFile(const std::string& bytes) {
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    const std::string& path() const { return path_; }

private:
    TempDir dir_{"sonar-platform"};
    const std::string path_ = dir_.file("data");
};

// Little-endian bytes of 32-bit words, the dump format.
inline std::string dump_bytes(const std::vector<uint32_t>& words) {
    std::string s;
    for (uint32_t w : words)
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((w >> (8 * k)) & 0xFFu));
    return s;
}

// A clock that only moves when slept on; it records every deadline asked for.
class ManualClock final : public platform::Clock {
public:
    time_point now() override { return now_; }
    void sleep_until(time_point t) override {
        sleeps.push_back(t);
        if (t > now_) now_ = t;
    }
    void advance(std::chrono::nanoseconds d) { now_ += d; }
    std::vector<time_point> sleeps;

private:
    time_point now_{};
};

}  // namespace platform_test
