#pragma once
// Whether the window toolkit will find a display to open the window "image" on.
//
// On Linux the toolkit aborts the whole process when neither an X11 nor a Wayland
// display is named (nor a Qt platform chosen), so the viewer asks first and fails
// its start-up step with a clear message. A Windows desktop always has its window
// station and names no DISPLAY: there the check is left out and the answer is
// always "present".

// Looks up an environment variable: its value, or nullptr when it is not set.
using env_lookup = const char* (*)(const char* name);

// True when no display is named (always false on Windows). `env` defaults to the
// process environment.
bool display_missing(env_lookup env = nullptr);
