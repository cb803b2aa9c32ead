#include "main/program_settings.h"

#include <cstdlib>

#include "sonar/endpoint.h"

bool read_program_settings(const platform::EnvLookup& env, program_settings& out,
                           std::string& error) {
    program_settings s;
    if (const char* v = platform::setting_value(env, "SONARRAY_ENGINE")) {
        const std::string e = v;
        if (e == "fast") {
            s.engine = engine_kind::fast;
        } else if (e == "reference") {
            s.engine = engine_kind::reference;
        } else {
            error = platform::unknown_value("SONARRAY_ENGINE", v, "fast or reference");
            return false;
        }
    }
    if (const char* v = platform::setting_value(env, "SONARRAY_TRAILER")) {
        const std::string t = v;
        if (t == "on") {
            s.trailer = true;
        } else if (t == "off") {
            s.trailer = false;
        } else {
            error = platform::unknown_value("SONARRAY_TRAILER", v, "on or off");
            return false;
        }
    }
    std::string why;
    if (const char* v = platform::setting_value(env, "SONARRAY_GROUP")) {
        uint32_t group = 0;
        if (!sonar::parse_multicast_group(v, group, why)) {
            error = "SONARRAY_GROUP: " + why;
            return false;
        }
        s.group = v;
    }
    if (const char* v = platform::setting_value(env, "SONARRAY_PORT")) {
        if (!sonar::parse_port(v, s.port, why)) {
            error = "SONARRAY_PORT: " + why;
            return false;
        }
    }
    if (const char* v = platform::setting_value(env, "SONARRAY_FRAMES")) {
        if (!platform::parse_positive_u32(v, s.frames)) {
            error = platform::unknown_value("SONARRAY_FRAMES", v, "a positive integer");
            return false;
        }
    }
    if (const char* v = platform::setting_value(env, "SONARRAY_LOG_DB")) {
        // A plain decimal number: digits with at most one point, nothing else.
        const std::string t = v;
        bool ok = !t.empty() && t.size() <= 12 && t.find_first_not_of("0123456789.") == std::string::npos &&
                  t.find('.') == t.rfind('.') && t != ".";
        const double d = ok ? std::strtod(t.c_str(), nullptr) : 0.0;
        ok = ok && d >= 10.0 && d <= 90.0;
        if (!ok) {
            error = platform::unknown_value("SONARRAY_LOG_DB", v, "a number of decibels from 10 to 90");
            return false;
        }
        s.log_db = static_cast<float>(d);
    }
    if (const char* v = platform::setting_value(env, "SONARRAY_IMAGING")) {
        const std::string m = v;
        if (m == "das") {
            s.imaging = beam_imaging::das;
        } else if (m == "cf") {
            s.imaging = beam_imaging::cf;
        } else {
            error = platform::unknown_value("SONARRAY_IMAGING", v, "das or cf");
            return false;
        }
    }
    if (const char* v = platform::setting_value(env, "SONARRAY_STATUS_EVERY")) {
        if (!platform::parse_positive_u32(v, s.status_every)) {
            error = platform::unknown_value("SONARRAY_STATUS_EVERY", v, "a positive number of seconds");
            return false;
        }
    }
    out = s;
    return true;
}

bool read_program_settings(program_settings& out, std::string& error) {
    return read_program_settings(platform::process_environment(), out, error);
}

bool frame_limit_reachable(uint32_t frames, uint32_t fail_every, std::string& error) {
    if (frames == 0 || fail_every != 1) return true;
    error = "SONARRAY_FRAMES=" + std::to_string(frames) +
            " is never reached with SONARRAY_FAIL_EVERY=1: every capture fails and no packet "
            "is sent";
    return false;
}
