#pragma once
// Small helpers shared by the platform tests: a temporary file and a manual clock.
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform_test {

// SONARRAY_* settings as a map of variable to value, and a lookup that answers from it
// as the environment would (the map must outlive the lookup).
using Env = std::map<std::string, std::string>;
inline platform::EnvLookup lookup_in(const Env& env) {
    return [&env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

// A file under the temporary directory, removed when the object goes.
class TempFile {
public:
    explicit TempFile(const std::string& bytes) {
        char name[] = "/tmp/sonar_platform_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            if (!bytes.empty()) {
                const ssize_t w = ::write(fd, bytes.data(), bytes.size());
                (void)w;
            }
            ::close(fd);
        }
        path_ = name;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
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
