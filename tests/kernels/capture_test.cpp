#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "guarded.h"
#include "kernels/capture.h"
#include "kernels/packetize.h"

namespace {

using BlockCopy = void (*)(const uint32_t*, uint32_t*);

struct BlockKernel {
    const char* name;
    BlockCopy fn;
};

class BlockCopyTest : public ::testing::TestWithParam<BlockKernel> {};

// Both kernels move exactly one block of 2500 words, unchanged (status bit and the
// unused high bits included), and nothing beyond it.
TEST_P(BlockCopyTest, CopiesOneBlockExactly)
{
    std::vector<uint32_t> src(hw::kBlockWords + 1);
    for (uint32_t i = 0; i < src.size(); ++i)
        src[i] = 0x9E3779B9u * (i + 1);  // every bit position varies, bit 29 included
    src[hw::kBlockWords - 1] |= hw::kStatusBit;

    Guarded<uint32_t> dst(hw::kBlockWords, 0xDEADBEEFu);
    GetParam().fn(src.data(), dst.data());

    for (uint32_t i = 0; i < hw::kBlockWords; ++i)
        ASSERT_EQ(dst[i], src[i]) << "word " << i;
    EXPECT_TRUE(dst.intact());
}

INSTANTIATE_TEST_SUITE_P(Kernels, BlockCopyTest,
                         ::testing::Values(BlockKernel{"capture", &capture},
                                           BlockKernel{"packetize", &packetize}),
                         [](const auto& info) { return std::string(info.param.name); });

// A frame of cnt blocks filled block by block as the capture thread does: the status
// word is the last word of the whole frame.
TEST(CaptureFrame, BlocksLandAtTheirOffsetsAndStatusWordIsLast)
{
    for (uint32_t cnt : {1u, 3u, 7u}) {
        const uint32_t words = cnt * hw::kBlockWords;
        std::vector<uint32_t> stream(words);
        for (uint32_t i = 0; i < words; ++i)
            stream[i] = i;
        stream[words - 1] |= hw::kStatusBit;

        Guarded<uint32_t> frame(words, 0xA5A5A5A5u);
        std::vector<uint32_t> block(hw::kBlockWords);
        for (uint32_t bi = 0; bi < cnt; ++bi) {
            packetize(stream.data() + bi * hw::kBlockWords, block.data());
            capture(block.data(), frame.data() + bi * hw::kBlockWords);
        }
        EXPECT_EQ(frame.values(), stream) << "cnt " << cnt;
        EXPECT_TRUE(frame.intact());
        EXPECT_NE(frame[words - 1] & hw::kStatusBit, 0u);
    }
}

}  // namespace
