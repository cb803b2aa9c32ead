/*
 * Turns environment variables into one program_settings and checks one combination of settings.
 * The readers run in a fixed order on a local copy, and the first one that refuses its value fills
 * the error text and ends the run. The caller's settings are replaced only when all readers have
 * accepted, so a failed call leaves them as they were.
 */
#include "main/program_settings.h"

#include <cstdlib>

#include "sonar/endpoint.h"

namespace {

// SONARRAY_LOG_DB: a plain decimal number (digits with at most one point, nothing
// else) of decibels in [kMinLogDb, kMaxLogDb].
constexpr double kMinLogDb = 10.0;
constexpr double kMaxLogDb = 90.0;

bool read_log_db(const settings::EnvLookup& env, float& out, std::string& error) {
    const char* v = settings::setting_value(env, "SONARRAY_LOG_DB");
    // An unset variable is no error: out keeps the value the caller put there.
    if (!v) return true;
    const std::string t = v;
    // strtod alone would also take signs, leading spaces, exponents, hexadecimal, "inf" and "nan";
    // the character set shuts these out. "1.2.3" fails because its first and last points differ.
    bool ok = !t.empty() && t.size() <= 12 && t.find_first_not_of("0123456789.") == std::string::npos &&
              t.find('.') == t.rfind('.') && t != ".";
    const double d = ok ? std::strtod(t.c_str(), nullptr) : 0.0;
    // Both bounds are included: "10" and "90.0" pass, while "9.99" and ".5" have a valid form but
    // fail here.
    ok = ok && d >= kMinLogDb && d <= kMaxLogDb;
    if (!ok) {
        const std::string expected = "a number of decibels from " + std::to_string(int(kMinLogDb)) +
                                     " to " + std::to_string(int(kMaxLogDb));
        error = settings::unknown_value("SONARRAY_LOG_DB", v, expected.c_str());
        return false;
    }
    out = static_cast<float>(d);
    return true;
}

// SONARRAY_GROUP and SONARRAY_PORT, checked as "sonar/endpoint.h" checks an endpoint.
bool read_endpoint(const settings::EnvLookup& env, std::string& group, uint16_t& port,
                   std::string& error) {
    std::string why;
    if (const char* v = settings::setting_value(env, "SONARRAY_GROUP")) {
        // Only the check is wanted: the parsed address is dropped and the group is kept as text.
        uint32_t address = 0;
        if (!sonar::parse_multicast_group(v, address, why)) {
            error = "SONARRAY_GROUP: " + why;
            return false;
        }
        group = v;
    }
    if (const char* v = settings::setting_value(env, "SONARRAY_PORT")) {
        if (!sonar::parse_port(v, port, why)) {
            error = "SONARRAY_PORT: " + why;
            return false;
        }
    }
    return true;
}

}  // namespace

bool read_program_settings(const settings::EnvLookup& env, program_settings& out,
                           std::string& error) {
    static const settings::Word<engine_kind> kEngines[] = {{"fast", engine_kind::fast},
                                                           {"reference", engine_kind::reference}};
    static const settings::Word<bool> kTrailer[] = {{"on", true}, {"off", false}};
    static const settings::Word<beam_imaging> kImaging[] = {{"das", beam_imaging::das},
                                                            {"cf", beam_imaging::cf}};
    program_settings s;
    // The && chain stops at the first refusal, so error describes that setting and later variables
    // are not read.
    const bool ok =
        settings::read_word(env, "SONARRAY_ENGINE", kEngines, s.engine, error) &&
        settings::read_word(env, "SONARRAY_TRAILER", kTrailer, s.trailer, error) &&
        read_endpoint(env, s.group, s.port, error) &&
        settings::read_positive_u32(env, "SONARRAY_FRAMES", "a positive integer", s.frames,
                                    error) &&
        read_log_db(env, s.log_db, error) &&
        settings::read_word(env, "SONARRAY_IMAGING", kImaging, s.imaging, error) &&
        settings::read_positive_u32(env, "SONARRAY_STATUS_EVERY", "a positive number of seconds",
                                    s.status_every, error);
    if (ok) out = s;
    return ok;
}

bool read_program_settings(program_settings& out, std::string& error) {
    return read_program_settings(settings::process_environment(), out, error);
}

bool frame_limit_reachable(uint32_t frames, uint32_t fail_every, std::string& error) {
    // Only fail_every == 1 together with a nonzero frame count is refused. For example, frames =
    // 100 passes with fail_every = 2 but not with 1.
    if (frames == 0 || fail_every != 1) return true;
    error = "SONARRAY_FRAMES=" + std::to_string(frames) +
            " is never reached with SONARRAY_FAIL_EVERY=1: every capture fails and no packet "
            "is sent";
    return false;
}
