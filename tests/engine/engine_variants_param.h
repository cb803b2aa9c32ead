#pragma once
// Parameters over the fast engine's machine variants: an index into
// fastbeam::engine_variants() and a test-name label for it.
#include <cstddef>
#include <string>
#include <vector>

#include "engine/variants.h"

namespace testvariants {

inline std::vector<size_t> engine_variant_indices() {
    std::vector<size_t> v;
    for (size_t i = 0; i < fastbeam::engine_variants().size(); ++i)
        v.push_back(i);
    return v;
}

// "sse4.1" becomes "sse4_1": test names take letters, digits and underscores.
inline std::string engine_variant_label(size_t i) {
    std::string n = fastbeam::engine_variants()[i].name;
    for (char& c : n)
        if (c == '.') c = '_';
    return n;
}

}  // namespace testvariants
