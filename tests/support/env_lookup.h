#pragma once
// Settings as a map of variable to value, and a lookup that answers from it as the
// process environment would (the map must outlive the lookup).
#include <map>
#include <string>

#include "settings/env_settings.h"

namespace settings_test {

using Env = std::map<std::string, std::string>;
inline settings::EnvLookup lookup_in(const Env& env) {
    return [&env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

}  // namespace settings_test
