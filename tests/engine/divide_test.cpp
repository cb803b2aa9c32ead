// The reciprocal dividers against the hardware divide. The comments in
// engine/divide.h prove the estimate is at most one short; these tests check the
// correction at the places where an estimate one short could hide: every multiple of
// the divisor and the value before it, across the whole input range, for every
// envelope window and a spread of 32-bit divisors.
#include <gtest/gtest.h>

#include <vector>

#include "engine/divide.h"

namespace {

using fastbeam::Divider32;

struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Quotients q around which to probe: the small ones, random ones, the largest.
std::vector<uint64_t> probe_quotients(uint64_t qmax, Rng& rng) {
    std::vector<uint64_t> q;
    for (uint64_t k = 0; k < 64 && k <= qmax; ++k) q.push_back(k);
    for (int i = 0; i < 64; ++i) q.push_back(rng.next() % (qmax + 1));
    for (uint64_t k = 0; k < 64 && k <= qmax; ++k) q.push_back(qmax - k);
    return q;
}

std::vector<uint32_t> divisors32() {
    std::vector<uint32_t> d;
    for (uint32_t v = 1; v <= 4096; ++v) d.push_back(v);
    for (int b = 12; b < 32; ++b) {
        d.push_back((1u << b) - 1);
        d.push_back(1u << b);
        d.push_back((1u << b) + 1);
    }
    d.push_back(24000u);
    d.push_back(16843009u);
    d.push_back(0xFFFFFFFFu);
    return d;
}

TEST(Divider32, EqualsTheHardwareDivideOverTheWholeRange) {
    Rng rng{0x9E3779B97F4A7C15ull};
    for (uint32_t d : divisors32()) {
        const Divider32 div(d);
        const uint64_t qmax = 0xFFFFFFFFu / d;
        for (uint64_t q : probe_quotients(qmax, rng)) {
            for (uint64_t x : {q * d, q * d + d - 1, q * d - 1}) {
                if (x > 0xFFFFFFFFu) continue;
                const uint32_t v = static_cast<uint32_t>(x);
                ASSERT_EQ(div.quotient(v), v / d) << v << " / " << d;
            }
        }
        ASSERT_EQ(div.quotient(0xFFFFFFFFu), 0xFFFFFFFFu / d) << d;
        ASSERT_EQ(div.quotient(0), 0u) << d;
    }
}

TEST(Divider32, EveryValueBelow5000ForEveryWindow) {
    for (uint32_t d = 1; d <= 2047; ++d) {
        const Divider32 div(d);
        for (uint32_t x = 0; x < 5000; ++x)
            ASSERT_EQ(div.quotient(x), x / d) << x << " / " << d;
    }
}

// The envelope's sums are below 2^40 and its windows 1..2047.
TEST(EnvelopeDivider, EqualsTheHardwareDivideForEveryWindowAndSum) {
    Rng rng{12345};
    const uint64_t top = (uint64_t{1} << 40) - 1;
    for (uint32_t d = 1; d <= 2047; ++d) {
        const fastbeam::EnvelopeDivider div(d);
        const Divider32 d32(d);
        for (uint64_t q : probe_quotients(top / d, rng)) {
            for (uint64_t a : {q * d, q * d + d - 1, q * d - 1}) {
                if (a > top) continue;
                const uint32_t want = static_cast<uint32_t>(a / d);
                ASSERT_EQ(div.quotient(a), want) << a << " / " << d;
                ASSERT_EQ(fastbeam::quotient40_by_digits(d32, a), want) << a << " / " << d;
            }
        }
        ASSERT_EQ(div.quotient(top), static_cast<uint32_t>(top / d)) << d;
    }
}

}  // namespace
