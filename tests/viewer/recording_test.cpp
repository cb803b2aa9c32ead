/*
 * Drives the recorder with solid-colour pictures and checks the AVI file it leaves behind by
 * decoding that file again. A test passes a video flag, a header frame rate and a picture to
 * step(); a flag of 1 starts or continues a recording, while 0 or a call to finish() ends it. Only
 * then is the result expected under out.avi, so read_back() normally follows one of those two.
 * File names are relative, so the tests rely on the fixture's working directory to stay apart.
 * Messages from the recorder gather in a stream the fixture owns.
 */
#include <climits>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_cwd_test.h"
#include <opencv2/videoio.hpp>

#include "core/recording.h"

namespace {

// Runs each test in a fresh temporary working directory.
class RecordingTest : public TempCwdTest {
protected:
    RecordingTest() : TempCwdTest("echoscope-rec") {}

    // What decoding out.avi yielded; the zero defaults stand for a file that could not be opened.
    struct video {
        int frames = 0;
        cv::Size size;
        double fps = 0;
    };
    // Counts frames by decoding to the end instead of trusting the count in the file's header. The
    // size is that of the last frame decoded.
    static video read_back() {
        video v;
        cv::VideoCapture cap("out.avi");
        if (!cap.isOpened()) return v;
        v.fps = cap.get(cv::CAP_PROP_FPS);
        cv::Mat m;
        while (cap.read(m)) {
            ++v.frames;
            v.size = m.size();
        }
        return v;
    }
    // A uniform picture 500 rows high. The shade sets all three channels: 200 gives 200, 55 and
    // 100.
    static cv::Mat picture(int cols, uint8_t shade) {
        return cv::Mat(500, cols, CV_8UC3, cv::Scalar(shade, 255 - shade, shade / 2));
    }

    // Keeps growing through a test, across several recorders too, so an empty check at the end
    // covers all steps that were given it.
    std::ostringstream log_;
};

}  // namespace

TEST_F(RecordingTest, RecordsEveryFrameFromTheOneThatFoundVideoOn) {
    struct row {
        int cols;
        uint8_t fps;
    };
    for (const row r : {row{1000, 30}, row{2000, 12}}) {
        recorder rec;
        // A step with video off must not start a recording, so this picture may not appear in the
        // count below.
        rec.step(0, r.fps, picture(r.cols, 0), log_);
        EXPECT_EQ(rec.recording(), 0);
        for (int k = 0; k < 5; ++k) rec.step(1, r.fps, picture(r.cols, uint8_t(40 * k)), log_);
        EXPECT_EQ(rec.recording(), 1);
        // Switching off closes the file, and the picture passed along is not recorded: five frames
        // are expected, not six.
        rec.step(0, r.fps, picture(r.cols, 0), log_);
        EXPECT_EQ(rec.recording(), 0);
        const video v = read_back();
        EXPECT_EQ(v.frames, 5) << r.cols;
        EXPECT_EQ(v.size, cv::Size(r.cols, 500));
        EXPECT_DOUBLE_EQ(v.fps, r.fps);
    }
    EXPECT_TRUE(log_.str().empty());
}

// The second recording differs in width, rate and length from the first, so leftovers of the first
// four frames would show.
TEST_F(RecordingTest, OffAndOnStartsANewFile) {
    recorder rec;
    for (int k = 0; k < 4; ++k) rec.step(1, 30, picture(1000, 10), log_);
    rec.step(0, 30, picture(1000, 10), log_);
    ASSERT_EQ(read_back().frames, 4);
    rec.step(1, 25, picture(2000, 10), log_);
    // The rate changes in mid-recording; the 99 must have no effect on the file.
    rec.step(1, 99, picture(2000, 10), log_);
    rec.finish();
    const video v = read_back();
    EXPECT_EQ(v.frames, 2);
    EXPECT_EQ(v.size, cv::Size(2000, 500));
    EXPECT_DOUBLE_EQ(v.fps, 25) << "the rate from the header when the recording started";
}

// A header's fps byte of 0 (cps 256 wraps to it) must neither lose the recording
// nor empty an earlier out.avi: it is recorded at 30 frames per second.
TEST_F(RecordingTest, AFrameRateOfZeroRecordsAtThirty) {
    {
        recorder earlier;
        for (int k = 0; k < 3; ++k) earlier.step(1, 25, picture(1000, uint8_t(k)), log_);
        earlier.finish();
    }
    // Makes sure there is an earlier recording to lose. It has three frames at 25, so the four at
    // 30 read back later can only come from the new one.
    struct stat before;
    ASSERT_EQ(stat("out.avi", &before), 0);
    ASSERT_GT(before.st_size, 0);
    recorder rec;
    for (int k = 0; k < 4; ++k) rec.step(1, 0, picture(1000, uint8_t(50 * k)), log_);
    rec.finish();
    const video v = read_back();
    EXPECT_EQ(v.frames, 4);
    EXPECT_DOUBLE_EQ(v.fps, 30.0);
    EXPECT_EQ(log_.str(), "");
}

// The first picture fixes the file's size at 1000 by 500. The wider second one must be scaled, not
// dropped, which the count of three shows.
TEST_F(RecordingTest, FramesOfAnotherSizeAreScaledToTheFile) {
    recorder rec;
    rec.step(1, 30, picture(1000, 0), log_);
    rec.step(1, 30, picture(2000, 200), log_);  // the camera appeared meanwhile
    rec.step(1, 30, picture(1000, 0), log_);
    rec.finish();
    EXPECT_EQ(rec.recording(), 0);
    const video v = read_back();
    EXPECT_EQ(v.frames, 3);
    EXPECT_EQ(v.size, cv::Size(1000, 500));
}

TEST_F(RecordingTest, AFileThatCannotBeOpenedIsReported) {
    // A directory holding the name out.avi stands in the way of the recording.
    ASSERT_TRUE(std::filesystem::create_directory("out.avi"));
    recorder rec;
    rec.step(1, 30, picture(1000, 0), log_);
    rec.step(1, 30, picture(1000, 0), log_);
    // The state follows the video flag even when no file can be made, and switching off must still
    // bring it back to 0.
    EXPECT_EQ(rec.recording(), 1);
    rec.step(0, 30, picture(1000, 0), log_);
    EXPECT_EQ(rec.recording(), 0);
    EXPECT_NE(log_.str().find("Could not open out.avi"), std::string::npos) << log_.str();
}

// The recording goes to out-unfinished.avi and becomes out.avi once finished: the
// recording before stays whole until then, and a file that was never finished is
// recognised (its RIFF size not filled in, or no index).
TEST_F(RecordingTest, OutAviIsAlwaysAFinishedRecording) {
    {
        recorder earlier;
        for (int k = 0; k < 3; ++k) earlier.step(1, 30, picture(1000, uint8_t(k)), log_);
        earlier.finish(log_);
    }
    std::string why;
    ASSERT_TRUE(avi_is_finished(recorder::kFileName, &why)) << why;
    recorder rec;
    for (int k = 0; k < 5; ++k) rec.step(1, 30, picture(1000, uint8_t(k)), log_);
    EXPECT_EQ(read_back().frames, 3) << "the earlier recording, whole, while the new one runs";
    EXPECT_TRUE(std::filesystem::exists(recorder::kPartName));
    rec.step(0, 30, picture(1000, 0), log_);
    EXPECT_EQ(read_back().frames, 5);
    EXPECT_FALSE(std::filesystem::exists(recorder::kPartName));
    EXPECT_EQ(log_.str(), "");

    // Binary mode keeps the bytes exact on Windows as well; the damaged samples below are cut from
    // this finished file.
    const std::string whole = [] {
        std::ifstream in(recorder::kFileName, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    struct row {
        const char* name;
        std::string bytes;
        const char* why;
    };
    std::string unsized = whole;
    // Bytes 4 to 7 of a RIFF file hold its size, after the four-letter tag. Overwriting them in
    // place leaves the length of the file unchanged.
    unsized.replace(4, 4, "\xff\xff\xff\xff");
    const row rows[] = {
        {"cut before its index", whole.substr(0, whole.size() - 200), "shorter than its RIFF size says"},
        {"RIFF size not filled in", unsized, "its RIFF size was never filled in"},
        {"not AVI", std::string(100, 'x'), "not an AVI file"},
        {"empty", "", "shorter than a RIFF header"},
    };
    for (const row& r : rows) {
        { std::ofstream("probe.avi", std::ios::binary | std::ios::trunc) << r.bytes; }
        // The temporary stream above is closed at the end of its statement, so the bytes are on
        // file before they are checked.
        EXPECT_FALSE(avi_is_finished("probe.avi", &why)) << r.name;
        EXPECT_EQ(why, r.why) << r.name;
    }
}
