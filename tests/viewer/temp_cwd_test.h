#pragma once
// A fixture that runs each test in a fresh temporary working directory (the viewer
// writes out.avi and calib.txt there) and removes it afterwards.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

class TempCwdTest : public ::testing::Test {
protected:
    explicit TempCwdTest(const char* prefix) : prefix_(prefix) {}
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_ = cwd;
        std::string tmpl = std::string("/tmp/") + prefix_ + "-XXXXXX";
        ASSERT_NE(mkdtemp(&tmpl[0]), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(old_.c_str()), 0);
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    const char* prefix_;
    std::string old_, dir_;
};
