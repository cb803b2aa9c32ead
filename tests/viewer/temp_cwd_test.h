#pragma once
// A fixture that runs each test in a fresh temporary working directory (the viewer
// writes out.avi and calib.txt there) and removes it afterwards.
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

class TempCwdTest : public ::testing::Test {
protected:
    explicit TempCwdTest(const char* prefix) : prefix_(prefix) {}
    void SetUp() override {
        namespace fs = std::filesystem;
        old_ = fs::current_path();
        // A name of our own: create_directory fails on one that exists.
        std::random_device seed;
        std::mt19937_64 rng(seed());
        std::error_code ec;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const fs::path d = fs::temp_directory_path() /
                               (std::string(prefix_) + "-" + std::to_string(rng() % 1000000000));
            if (fs::create_directory(d, ec)) dir_ = d;
        }
        ASSERT_FALSE(dir_.empty()) << "no temporary directory: " << ec.message();
        fs::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        EXPECT_FALSE(ec) << ec.message();
    }

    const char* prefix_;
    std::filesystem::path old_, dir_;
};
