// The SONARRAY_* environment settings of the emulated platform.
#include <cstdlib>

#include "platform/platform.h"
#include "sonar/endpoint.h"

namespace platform {

namespace {

// A value that is set but empty counts as not set, so `SONARRAY_PACE= sonarray`
// behaves like leaving the variable out.
const char* lookup(const EnvLookup& env, const char* name) {
    const char* v = env(name);
    return (v && *v) ? v : nullptr;
}

std::string refused(const char* name, const char* value, const char* expected) {
    return std::string(name) + ": unknown value \"" + value + "\" (expected " + expected + ")";
}

// Decimal digits only, no sign, no blanks, 1 to 4294967295.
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

}  // namespace

bool read_settings(const EnvLookup& env, Settings& out, std::string& error) {
    Settings s;
    if (const char* v = lookup(env, "SONARRAY_REPLAY")) s.replay = v;
    if (const char* v = lookup(env, "SONARRAY_SCENE")) s.scene = v;
    if (const char* v = lookup(env, "SONARRAY_PACE")) {
        const std::string p = v;
        if (p == "realtime") {
            s.pace = Pace::realtime;
        } else if (p == "max") {
            s.pace = Pace::max;
        } else {
            error = refused("SONARRAY_PACE", v, "realtime or max");
            return false;
        }
    }
    if (const char* v = lookup(env, "SONARRAY_FAIL_EVERY")) {
        if (!parse_positive_u32(v, s.fail_every)) {
            error = refused("SONARRAY_FAIL_EVERY", v, "a positive integer");
            return false;
        }
    }
    if (const char* v = lookup(env, "SONARRAY_ENGINE")) {
        const std::string e = v;
        if (e == "fast") {
            s.engine = EngineKind::fast;
        } else if (e == "reference") {
            s.engine = EngineKind::reference;
        } else {
            error = refused("SONARRAY_ENGINE", v, "fast or reference");
            return false;
        }
    }
    if (const char* v = lookup(env, "SONARRAY_TRAILER")) {
        const std::string t = v;
        if (t == "on") {
            s.trailer = true;
        } else if (t == "off") {
            s.trailer = false;
        } else {
            error = refused("SONARRAY_TRAILER", v, "on or off");
            return false;
        }
    }
    std::string why;
    if (const char* v = lookup(env, "SONARRAY_GROUP")) {
        uint32_t group = 0;
        if (!sonar::parse_multicast_group(v, group, why)) {
            error = "SONARRAY_GROUP: " + why;
            return false;
        }
        s.group = v;
    }
    if (const char* v = lookup(env, "SONARRAY_PORT")) {
        if (!sonar::parse_port(v, s.port, why)) {
            error = "SONARRAY_PORT: " + why;
            return false;
        }
    }
    if (const char* v = lookup(env, "SONARRAY_FRAMES")) {
        if (!parse_positive_u32(v, s.frames)) {
            error = refused("SONARRAY_FRAMES", v, "a positive integer");
            return false;
        }
    }
    out = s;
    return true;
}

bool read_settings(Settings& out, std::string& error) {
    return read_settings([](const char* name) -> const char* { return std::getenv(name); }, out,
                         error);
}

}  // namespace platform
