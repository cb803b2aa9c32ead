// The shared eight-lane helpers.
#include <gtest/gtest.h>

#include <cstdint>

#include "simd/lanes.h"

namespace {

using namespace simd;

// Transposes an eight by eight block in place, each value naming its origin: 25, from row 2,
// column 5, must end at row 5, column 2.
TEST(Transpose8, SwapsRowsAndColumns) {
    u32x8 r[8];
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j)
            r[i][j] = i * 10 + j;
    transpose8(r);
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j)
            EXPECT_EQ(r[i][j], j * 10 + i) << i << "," << j;
}

}  // namespace
