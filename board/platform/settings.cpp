// The SONARRAY_* environment settings of the emulated platform.
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

// A value that is set but empty counts as not set, so `SONARRAY_PACE= sonarray`
// behaves like leaving the variable out.
const char* setting_value(const EnvLookup& env, const char* name) {
    const char* v = env(name);
    return (v && *v) ? v : nullptr;
}

std::string unknown_value(const char* name, const char* value, const char* expected) {
    return std::string(name) + ": unknown value \"" + value + "\" (expected " + expected + ")";
}

bool parse_positive_u32(const char* s, uint32_t& out) {
    uint64_t v = 0;
    if (!*s) return false;
    for (const char* c = s; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*c - '0');
        if (v > 0xFFFFFFFFull) return false;
    }
    if (v == 0) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

EnvLookup process_environment() {
    return [](const char* name) -> const char* { return std::getenv(name); };
}

bool read_settings(const EnvLookup& env, Settings& out, std::string& error) {
    Settings s;
    if (const char* v = setting_value(env, "SONARRAY_REPLAY")) s.replay = v;
    if (const char* v = setting_value(env, "SONARRAY_SCENE")) s.scene = v;
    if (const char* v = setting_value(env, "SONARRAY_PACE")) {
        const std::string p = v;
        if (p == "realtime") {
            s.pace = Pace::realtime;
        } else if (p == "max") {
            s.pace = Pace::max;
        } else {
            error = unknown_value("SONARRAY_PACE", v, "realtime or max");
            return false;
        }
    }
    if (const char* v = setting_value(env, "SONARRAY_FAIL_EVERY")) {
        if (!parse_positive_u32(v, s.fail_every)) {
            error = unknown_value("SONARRAY_FAIL_EVERY", v, "a positive integer");
            return false;
        }
    }
    if (const char* v = setting_value(env, "SONARRAY_STALL_AFTER")) {
        if (!parse_positive_u32(v, s.stall_after)) {
            error = unknown_value("SONARRAY_STALL_AFTER", v, "a positive integer");
            return false;
        }
    }
    out = s;
    return true;
}

bool read_settings(Settings& out, std::string& error) {
    return read_settings(process_environment(), out, error);
}

}  // namespace platform
