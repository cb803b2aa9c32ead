#pragma once
// Reading settings from the process environment, or from any lookup (tests): what
// the board program's own SONARRAY_* settings ("main/program_settings.h"), the
// emulated platform's ("platform/platform.h") and the service manager's variables
// are read with. A variable that is set but empty counts as not set, so
// `SONARRAY_PACE= sonarray` behaves like leaving it out. A bad value gives false and
// an error that names the variable and the value:
//   NAME: unknown value "VALUE" (expected EXPECTED)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace settings {

// A lookup: variable name -> value, or null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The process environment as a lookup.
EnvLookup process_environment();

// The value of `name`, or null when it is not set or set but empty.
const char* setting_value(const EnvLookup& env, const char* name);

// NAME: unknown value "VALUE" (expected EXPECTED)
std::string unknown_value(const char* name, const char* value, const char* expected);

// Decimal digits only, no sign, no blanks, 1 to 4294967295.
bool parse_positive_u32(const char* s, uint32_t& out);

// The words of a setting listed for its refusal: "a", "a or b", "a, b or c".
std::string word_list(const char* const* words, std::size_t n);

// A setting that takes one of a few words, each standing for a value.
template <class T>
struct Word {
    const char* word;
    T value;
};

// NAME set to one of `words` (compared exactly): `out` = its value. Not set: true,
// `out` unchanged. Any other value: false, the error expecting the words in order
// ("expected fast or reference").
template <class T, std::size_t N>
bool read_word(const EnvLookup& env, const char* name, const Word<T> (&words)[N], T& out,
               std::string& error) {
    const char* v = setting_value(env, name);
    if (!v) return true;
    const char* listed[N];
    for (std::size_t i = 0; i < N; ++i) {
        if (std::strcmp(v, words[i].word) == 0) {
            out = words[i].value;
            return true;
        }
        listed[i] = words[i].word;
    }
    error = unknown_value(name, v, word_list(listed, N).c_str());
    return false;
}

// NAME set to a positive integer (parse_positive_u32): `out` = it. Not set: true,
// `out` unchanged. Any other value: false, the error expecting `expected`.
bool read_positive_u32(const EnvLookup& env, const char* name, const char* expected,
                       uint32_t& out, std::string& error);

}  // namespace settings
