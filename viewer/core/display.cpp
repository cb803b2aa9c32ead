/*
 * Reports a missing display when three environment variables are all unset; on Windows, never.
 */
#include "core/display.h"

#include <cstdlib>

bool display_missing(env_lookup env) {
#ifdef _WIN32
    (void)env;
    return false;
#else
    if (!env) env = [](const char* name) -> const char* { return std::getenv(name); };
    return !env("DISPLAY") && !env("WAYLAND_DISPLAY") && !env("QT_QPA_PLATFORM");
#endif
}
