#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"
#include "test_support.h"

namespace {

using platform_test::dump_bytes;
using platform_test::TempFile;

std::unique_ptr<platform::MicSource> open_replay(const std::string& path) {
    std::string error;
    auto s = platform::make_replay_source(path, error);
    EXPECT_TRUE(s) << error;
    return s;
}

std::vector<uint32_t> read_frame(platform::MicSource& s, uint32_t blocks) {
    s.begin_frame(nullptr, 0);
    std::vector<uint32_t> w(blocks * 2500);
    for (uint32_t b = 0; b < blocks; ++b) s.read_block(&w[b * 2500]);
    return w;
}

TEST(Replay, BadFilesAreRefused) {
    TempFile empty("");
    TempFile ragged(std::string(10, 'x'));
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"/nonexistent/x.bin",
         "SONARRAY_REPLAY: \"/nonexistent/x.bin\": cannot open: No such file or directory"},
        {empty.path(), "SONARRAY_REPLAY: \"" + empty.path() + "\": the file is empty"},
        {ragged.path(), "SONARRAY_REPLAY: \"" + ragged.path() +
                            "\": 10 bytes is not a whole number of 32-bit words"},
        {"/tmp", "SONARRAY_REPLAY: \"/tmp\": not a regular file (a directory)"},
        // Reading it would never end.
        {"/dev/zero", "SONARRAY_REPLAY: \"/dev/zero\": not a regular file (a character device)"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(platform::make_replay_source(c.path, error), nullptr) << c.path;
        EXPECT_EQ(error, c.message);
    }
}

// A FIFO that nobody writes would block the open for ever, before the console
// exists: it is refused at once.
TEST(Replay, AFifoIsRefusedWithoutWaitingForAWriter) {
    TempFile dir_marker("");
    const std::string fifo = dir_marker.path() + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_EQ(platform::make_replay_source(fifo, error), nullptr);
    EXPECT_EQ(error, "SONARRAY_REPLAY: \"" + fifo + "\": not a regular file (a FIFO)");
    std::remove(fifo.c_str());
}

// A dump above the stated limit is refused before anything is read (the file is
// sparse: it takes no disk space).
TEST(Replay, ADumpAboveTheLimitIsRefusedUnread) {
    TempFile big("");
    ASSERT_EQ(truncate(big.path().c_str(), static_cast<off_t>(platform::kMaxReplayBytes + 4)), 0);
    std::string error;
    EXPECT_EQ(platform::make_replay_source(big.path(), error), nullptr);
    EXPECT_EQ(error, "SONARRAY_REPLAY: \"" + big.path() + "\": " +
                         std::to_string(platform::kMaxReplayBytes + 4) +
                         " bytes is larger than the limit of 268435456 bytes");
}

TEST(Replay, WordsAreLittleEndianAndKeptAsStored) {
    std::string bytes = {'\x01', '\x02', '\x03', '\x04'};
    bytes += dump_bytes({0xFFFFFFFFu, 0x20000000u});
    TempFile f(bytes);
    auto s = open_replay(f.path());
    s->start_cycle(1);
    std::vector<uint32_t> w = read_frame(*s, 1);
    for (uint32_t t = 0; t < 2500; t += 3) {
        EXPECT_EQ(w[t], 0x04030201u);
        if (t + 2 < 2500) {
            EXPECT_EQ(w[t + 1], 0xFFFFFFFFu);
            EXPECT_EQ(w[t + 2], 0x20000000u);
        }
    }
}

TEST(Replay, AOneFrameDumpReplaysTheSameFrameEveryTime) {
    std::vector<uint32_t> dump(3 * 2500);
    for (uint32_t i = 0; i < dump.size(); ++i) dump[i] = i;
    TempFile f(dump_bytes(dump));
    auto s = open_replay(f.path());
    s->start_cycle(3);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(read_frame(*s, 3), dump) << "frame " << k + 1;
}

TEST(Replay, FramesTakeTheNextWordsAndWrapAtTheEnd) {
    // 3 frames of 2 blocks: frame 4 is frame 1 again.
    std::vector<uint32_t> dump(15000);
    for (uint32_t i = 0; i < dump.size(); ++i) dump[i] = i;
    TempFile f(dump_bytes(dump));
    auto s = open_replay(f.path());
    for (int cycle = 0; cycle < 2; ++cycle) {
        s->start_cycle(2);  // every cycle starts again at word 0
        EXPECT_EQ(s->cycle_warning(), "");
        for (uint32_t k = 0; k < 4; ++k) {
            std::vector<uint32_t> want(5000);
            for (uint32_t t = 0; t < 5000; ++t) want[t] = (k * 5000 + t) % 15000;
            EXPECT_EQ(read_frame(*s, 2), want) << "cycle " << cycle << " frame " << k + 1;
        }
    }
}

// A dump that is not a whole number of frames (a write cut short, a dump of another
// frame length): the whole frames are replayed and the part frame is skipped; a dump
// shorter than one frame is read round and round. Each cycle says so, for its own
// frame length.
TEST(Replay, ADumpThatIsNotWholeFramesIsSaidAndItsPartFrameSkipped) {
    std::vector<uint32_t> dump(12500);  // 2.5 frames of 2 blocks, 1.25 of 4, 0.83 of 6
    for (uint32_t i = 0; i < dump.size(); ++i) dump[i] = i;
    TempFile f(dump_bytes(dump));
    const std::string what = "SONARRAY_REPLAY: \"" + f.path() + "\": 50000 bytes ";
    struct Case {
        uint32_t blocks;
        std::string warning;
        uint32_t played;                    // the words replayed, round and round
        std::vector<uint32_t> first_words;  // of frames 1, 2, 3 ...
    };
    const Case cases[] = {
        {2, what + "is not a whole number of frames of 20000 bytes (2 blocks): its 2 whole "
                   "frames are replayed, the last 10000 bytes are skipped",
         10000, {0, 5000, 0, 5000}},
        {4, what + "is not a whole number of frames of 40000 bytes (4 blocks): its 1 whole "
                   "frame is replayed, the last 10000 bytes are skipped",
         10000, {0, 0, 0}},
        {6, what + "is less than one frame of 60000 bytes (6 blocks): the file is read round "
                   "and round to fill each frame",
         12500, {0, 2500, 5000}},
        {5, "", 12500, {0, 0}},
    };
    auto s = open_replay(f.path());
    for (const Case& c : cases) {
        s->start_cycle(c.blocks);
        EXPECT_EQ(s->cycle_warning(), c.warning);
        for (std::size_t k = 0; k < c.first_words.size(); ++k) {
            const std::vector<uint32_t> w = read_frame(*s, c.blocks);
            EXPECT_EQ(w.front(), c.first_words[k]) << c.blocks << " blocks, frame " << k + 1;
            for (std::size_t t = 1; t < w.size(); ++t)
                ASSERT_EQ(w[t], (w[0] + t) % c.played)
                    << c.blocks << " blocks, frame " << k + 1 << " word " << t;
        }
    }
}

TEST(Replay, AFrameStartsAtItsPlaceHoweverManyBlocksWereRead) {
    std::vector<uint32_t> dump(20000);
    for (uint32_t i = 0; i < dump.size(); ++i) dump[i] = i;
    TempFile f(dump_bytes(dump));
    auto s = open_replay(f.path());
    s->start_cycle(2);
    read_frame(*s, 1);  // a frame cut short
    std::vector<uint32_t> w = read_frame(*s, 2);
    EXPECT_EQ(w.front(), 5000u);
    EXPECT_EQ(w.back(), 9999u);
}

}  // namespace
