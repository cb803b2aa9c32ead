/*
 * Checks the 17-byte header in front of each polar image, the test that a datagram holds the whole
 * image, and the rule for rebuilding the sector maps. Frames are built in memory and decoded from
 * raw bytes, with sizes at the limits of the 16-bit fields. A frame must pass the fit check before
 * its image bytes are read, because height and width come from the datagram itself.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/frame_header.h"
#include "test_frames.h"

// Height is at byte 0, width at 2, fi0 at 4, fps at 8, the peak value at 9, its row at 13 and its
// column at 15. 0xE8 0x03 reads as 0x03E8 = 1000.
TEST(FrameHeader, DecodesLittleEndianFieldsAtTheirOffsets) {
    // The initial configuration's fixed fields and a peak of 0x01020304 at (5, 700).
    const uint8_t bytes[17] = {0x19, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x48, 0xC2, 0x1E,
                               0x04, 0x03, 0x02, 0x01, 0x05, 0x00, 0xBC, 0x02};
    const frame_header h = decode_header(bytes);
    EXPECT_EQ(h.height, 25);
    EXPECT_EQ(h.width, 1000);
    EXPECT_EQ(h.fi0, -50.0f);
    EXPECT_EQ(h.fps, 30);
    EXPECT_EQ(h.max_val, 0x01020304u);
    EXPECT_EQ(h.max_row, 5);
    EXPECT_EQ(h.max_col, 700);
}

TEST(FrameHeader, HeightAndWidthAreUnsigned) {
    const auto f = make_frame(0, 0, 1.0f, 0, 0xFFFFFFFFu, 0xFFFF, 0xFFFF);
    // Only the header is patched, so no image of 2 GB has to be allocated.
    std::vector<uint8_t> b(f.begin(), f.begin() + 17);
    b[0] = 0x01; b[1] = 0x80;  // 32769
    b[2] = 0xFF; b[3] = 0xFF;  // 65535
    const frame_header h = decode_header(b.data());
    EXPECT_EQ(h.height, 32769);
    EXPECT_EQ(h.width, 65535);
    EXPECT_EQ(h.max_val, 0xFFFFFFFFu);
    EXPECT_EQ(h.max_row, 65535);
    EXPECT_EQ(h.max_col, 65535);
    // The product is 2147516415, above the largest 32-bit int, so the size must be computed in a
    // wider type.
    EXPECT_EQ(frame_bytes(h), 17u + 32769u * 65535ull);
}

TEST(FrameHeader, FrameFitTable) {
    struct row {
        uint16_t height, width;
        long extra;  // bytes beyond (or short of) 17 + height x width
        frame_fit want;
    };
    const row rows[] = {
        {25, 1000, 0, frame_fit::ok},          {25, 1000, 5, frame_fit::ok},
        {25, 1000, -1, frame_fit::short_image}, {0, 1000, 0, frame_fit::empty_image},
        {25, 0, 0, frame_fit::empty_image},     {1, 1, 0, frame_fit::ok},
    };
    for (const row& r : rows) {
        auto f = make_frame(r.height, r.width, -50.0f, 30, 0, 0, 0);
        const std::size_t len = static_cast<std::size_t>(static_cast<long>(f.size()) + r.extra);
        // For an extra of -1 the buffer keeps its full size and only the length passed on is
        // short; for 5 it grows, so the length never exceeds the memory.
        f.resize(std::max<std::size_t>(len, f.size()));
        frame_header h;
        EXPECT_EQ(check_frame(f.data(), len, &h), r.want)
            << "height " << r.height << " width " << r.width << " extra " << r.extra;
    }
    // A null header pointer is accepted when the caller wants only the verdict.
    const auto f = make_frame(2, 2, 1.0f, 0, 0, 0, 0);
    for (std::size_t len = 0; len < 17; ++len)
        EXPECT_EQ(check_frame(f.data(), len, nullptr), frame_fit::no_header) << len;
}

TEST(FrameHeader, GeometryChangeRule) {
    map_geometry g;  // the start: 0, 0, 0.0
    frame_header h;
    h.width = 1000;
    h.height = 25;
    h.fi0 = -50.0f;
    EXPECT_TRUE(geometry_changed(g, h)) << "the first frame always rebuilds";
    // The order here is width, height, fi0, while the datagram has height first.
    g = {1000, 25, -50.0f};
    EXPECT_FALSE(geometry_changed(g, h));

    frame_header last_bit = h;
    // The neighbouring float already counts as a change: fi0 is compared exactly, without a
    // tolerance.
    last_bit.fi0 = std::nextafter(-50.0f, 0.0f);
    EXPECT_TRUE(geometry_changed(g, last_bit));

    frame_header wider = h;
    wider.width = 1001;
    EXPECT_TRUE(geometry_changed(g, wider));
    frame_header taller = h;
    taller.height = 24;
    EXPECT_TRUE(geometry_changed(g, taller));

    frame_header nan = h;
    nan.fi0 = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(geometry_changed(g, nan));
    // NaN is unequal even to itself, so equal-looking maps are still rebuilt.
    const map_geometry nan_maps{1000, 25, nan.fi0};
    EXPECT_TRUE(geometry_changed(nan_maps, nan)) << "a NaN fi0 changes the geometry every frame";
}
