// The start-up check for a display: on Linux a missing DISPLAY (and WAYLAND_DISPLAY,
// QT_QPA_PLATFORM) fails the window step; on Windows, whose desktop names no
// DISPLAY, the check must not exist at all.
#include <cstring>

#include <gtest/gtest.h>

#include "core/display.h"

namespace {

const char* nothing_set(const char*) { return nullptr; }
const char* x11_only(const char* name) { return std::strcmp(name, "DISPLAY") == 0 ? ":0" : nullptr; }
const char* wayland_only(const char* name) {
    return std::strcmp(name, "WAYLAND_DISPLAY") == 0 ? "wayland-0" : nullptr;
}
const char* qt_platform_only(const char* name) {
    return std::strcmp(name, "QT_QPA_PLATFORM") == 0 ? "offscreen" : nullptr;
}

}  // namespace

TEST(DisplayCheck, AnyNamedDisplayOrPlatformIsEnough) {
    EXPECT_FALSE(display_missing(x11_only));
    EXPECT_FALSE(display_missing(wayland_only));
    EXPECT_FALSE(display_missing(qt_platform_only));
}

#ifdef _WIN32
TEST(DisplayCheck, IsCompiledOutOnWindows) {
    // A real Windows desktop has none of these variables (wine sets DISPLAY, so
    // only this test shows the difference).
    EXPECT_FALSE(display_missing(nothing_set));
}
#else
TEST(DisplayCheck, NoDisplayIsReportedOnLinux) { EXPECT_TRUE(display_missing(nothing_set)); }
#endif
