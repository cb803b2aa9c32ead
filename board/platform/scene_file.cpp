// The scene file reader (SONARRAY_SCENE): the words of platform/scene.h, line by line.
#include "platform/scene.h"

#include "files/regular_file.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <sstream>

namespace platform {

namespace {

// A finite decimal number filling the whole token. strtod reports ERANGE both for an
// overflow (the result is then infinite) and for a value below the normal range
// (-1e-320, 1e-400): the latter is a number, kept as the nearest double (a subnormal
// or a signed zero), which every check and the physics take as the tiny value it is.
bool to_number(const std::string& tok, double& v) {
    if (tok.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(tok.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v)) return false;
    return errno != ERANGE || std::fabs(v) <= DBL_MIN;
}

}  // namespace

bool parse_scene(const std::string& text, const std::string& name, Scene& out,
                 std::string& error) {
    Scene scene;
    std::istringstream lines(text);
    std::string line;
    unsigned line_no = 0;
    while (std::getline(lines, line)) {
        ++line_no;
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);  // blanks, tabs and a CR of a CRLF file separate
        std::vector<std::string> tok;
        for (std::string w; words >> w;) tok.push_back(w);
        if (tok.empty()) continue;

        const std::string where = name + ":" + std::to_string(line_no) + ": ";
        auto fail = [&](const std::string& what) {
            error = where + what;
            return false;
        };
        const std::string& word = tok[0];
        const char* usage = nullptr;
        std::size_t min_values = 0, max_values = 0;
        if (word == "target") {
            usage = "target takes R ANGLE STRENGTH [SWEEP]";
            min_values = 3;
            max_values = 4;
        } else if (word == "noise") {
            usage = "noise takes RMS";
            min_values = max_values = 1;
        } else if (word == "direct") {
            usage = "direct takes STRENGTH";
            min_values = max_values = 1;
        } else {
            return fail("unknown word \"" + word + "\"");
        }
        const std::size_t n = tok.size() - 1;
        if (n < min_values) return fail(std::string("missing value (") + usage + ")");
        if (n > max_values) return fail("unexpected \"" + tok[max_values + 1] + "\" (" + usage + ")");
        std::vector<double> v(n);
        for (std::size_t i = 0; i < n; ++i)
            if (!to_number(tok[i + 1], v[i])) return fail("\"" + tok[i + 1] + "\" is not a number");

        auto in_unit = [](double x) { return x >= 0.0 && x <= 1.0; };
        if (word == "target") {
            SceneTarget t;
            t.range = v[0];
            t.angle = v[1];
            t.strength = v[2];
            t.sweep = n > 3 ? v[3] : 0.0;
            if (!(t.range > 0.0)) return fail("R " + tok[1] + " is not above 0");
            if (std::fabs(t.angle) > 90.0) return fail("ANGLE " + tok[2] + " is outside -90..90");
            if (!in_unit(t.strength)) return fail("STRENGTH " + tok[3] + " is outside 0..1");
            if (scene.targets.size() == kMaxSceneTargets)
                return fail("more than " + std::to_string(kMaxSceneTargets) +
                            " targets (a scene holds at most " + std::to_string(kMaxSceneTargets) +
                            ")");
            scene.targets.push_back(t);
        } else if (word == "noise") {
            if (!in_unit(v[0])) return fail("RMS " + tok[1] + " is outside 0..1");
            scene.noise = v[0];
        } else {
            if (!in_unit(v[0])) return fail("STRENGTH " + tok[1] + " is outside 0..1");
            scene.direct = v[0];
        }
    }
    out = scene;
    return true;
}

bool load_scene(const std::string& path, Scene& out, std::string& error) {
    std::string text, why;
    if (!files::read_file(path, kMaxSceneBytes, text, why)) {
        error = path + ": " + why;
        return false;
    }
    return parse_scene(text, path, out, error);
}

}  // namespace platform
