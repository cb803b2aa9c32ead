/*
 * Looks settings up by name and parses them; `setting_value` filters each lookup first, so the
 * parser here never sees empty text from it, and a refusal leaves the caller's output unchanged.
 */
#include "settings/env_settings.h"

#include <cstdlib>

namespace settings {

EnvLookup process_environment() {
    // The text belongs to the environment, so a later setenv may invalidate the pointer.
    return [](const char* name) -> const char* { return std::getenv(name); };
}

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
        // Checking after each digit keeps v below 2^32, so the next v * 10 + 9 cannot wrap 64
        // bits, however long the text.
        if (v > 0xFFFFFFFFull) return false;
    }
    if (v == 0) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

std::string word_list(const char* const* words, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        // For n = 3, i = 1 adds a comma and i = 2 adds "or".
        if (i > 0) s += (i + 1 == n) ? " or " : ", ";
        s += words[i];
    }
    return s;
}

bool read_positive_u32(const EnvLookup& env, const char* name, const char* expected,
                       uint32_t& out, std::string& error) {
    const char* v = setting_value(env, name);
    if (!v) return true;
    if (parse_positive_u32(v, out)) return true;
    error = unknown_value(name, v, expected);
    return false;
}

}  // namespace settings
