// The SONARRAY_* environment settings of the emulated platform.
#include "platform/platform.h"

namespace platform {

// Builds a Settings from the variables that env supplies; the overload below runs it on the
// process environment. The two paths are stored without opening the files.
bool read_settings(const settings::EnvLookup& env, Settings& out, std::string& error) {
    static const settings::Word<Pace> kPaces[] = {{"realtime", Pace::realtime}, {"max", Pace::max}};
    Settings s;
    if (const char* v = settings::setting_value(env, "SONARRAY_REPLAY")) s.replay = v;
    if (const char* v = settings::setting_value(env, "SONARRAY_SCENE")) s.scene = v;
    // The chain stops at the first reader that returns false, so later variables go unread.
    const bool ok =
        settings::read_word(env, "SONARRAY_PACE", kPaces, s.pace, error) &&
        settings::read_positive_u32(env, "SONARRAY_FAIL_EVERY", "a positive integer",
                                    s.fail_every, error) &&
        settings::read_positive_u32(env, "SONARRAY_STALL_AFTER", "a positive integer",
                                    s.stall_after, error);
    // After a failure out keeps its previous contents, even if some values were read.
    if (ok) out = s;
    return ok;
}

bool read_settings(Settings& out, std::string& error) {
    return read_settings(settings::process_environment(), out, error);
}

}  // namespace platform
