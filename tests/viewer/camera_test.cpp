/*
 * Checks how a camera picture is joined to the sonar sector: the camera goes left, resized to 1000
 * x 500 and flipped, and the sector right, making 2000 x 500. The flip trackbar sets the flip code
 * or hides the camera. When no camera picture can be used the sector is shown alone, 1000 wide,
 * and the marker column loses its shift of 1000. A fake camera stands in for the device, so the
 * tests run from the composer up to the whole frame loop.
 */
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "core/camera.h"
#include "core/viewer.h"
#include "test_frames.h"

namespace {

// A camera that hands out one fixed picture, or none.
class fake_camera : public camera_source {
public:
    explicit fake_camera(cv::Mat pic, bool open = true) : pic_(std::move(pic)), open_(open) {}
    bool is_open() override { return open_; }
    bool read(cv::Mat& picture) override {
        ++reads;
        // Copies only the matrix header, so the caller shares its pixels with pic_. Failed reads
        // are counted too.
        picture = pic_;
        return !pic_.empty();
    }
    int reads = 0;

private:
    cv::Mat pic_;
    bool open_;
};

// 640 x 480 with four differently coloured quadrants.
cv::Mat quadrants() {
    cv::Mat m(480, 640, CV_8UC3);
    m(cv::Rect(0, 0, 320, 240)).setTo(cv::Scalar(255, 0, 0));
    m(cv::Rect(320, 0, 320, 240)).setTo(cv::Scalar(0, 255, 0));
    m(cv::Rect(0, 240, 320, 240)).setTo(cv::Scalar(0, 0, 255));
    m(cv::Rect(320, 240, 320, 240)).setTo(cv::Scalar(255, 255, 0));
    return m;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
    // absdiff throws on matrices of different size or type, so these are compared first.
    if (a.size() != b.size() || a.type() != b.type()) return false;
    cv::Mat d;
    cv::absdiff(a, b, d);
    // countNonZero takes one channel only, hence the reshape.
    return cv::countNonZero(d.reshape(1)) == 0;
}

}  // namespace

TEST(FlipTrackbar, PositionTable) {
    struct row {
        int pos, code;
        bool hidden;
    };
    // Codes are those of cv::flip: 0 upside down, 1 mirrored left to right, -1 both. Positions
    // outside the trackbar's range show the camera unflipped.
    const row rows[] = {{0, NO_FLIP, false}, {1, 0, false},       {2, 1, false},
                        {3, -1, false},      {5, NO_FLIP, false}, {-1, NO_FLIP, false}};
    for (const row& r : rows) {
        flip_state s;
        // Start from a mirrored, hidden camera, so a position that failed to set either field
        // would be noticed.
        s.flip_code = 1;
        s.camera_hidden = true;
        s.flip_pos = r.pos;
        apply_flip_position(s);
        EXPECT_EQ(s.flip_code, r.code) << r.pos;
        EXPECT_EQ(s.camera_hidden, r.hidden) << r.pos;
    }
}

// Position 4 only hides the camera and leaves the flip code of position 2 in place; the next
// visible position clears the hiding and sets its own code.
TEST(FlipTrackbar, HidingKeepsTheLastFlip) {
    viewer_state s;
    on_flip_trackbar(2, &s);
    on_flip_trackbar(4, &s);
    EXPECT_TRUE(s.flip.camera_hidden);
    EXPECT_EQ(s.flip.flip_code, 1);
    on_flip_trackbar(3, &s);
    EXPECT_FALSE(s.flip.camera_hidden);
    EXPECT_EQ(s.flip.flip_code, -1);
}

TEST(CameraComposition, CameraLeftSectorRightForEveryFlip) {
    const cv::Mat cam = quadrants();
    cv::Mat sector(500, 1000, CV_8UC3);
    cv::randu(sector, 0, 256);
    cv::Mat resized;
    cv::resize(cam, resized, cv::Size(1000, 500), 0, 0, cv::INTER_LINEAR);
    for (const int code : {NO_FLIP, 0, 1, -1}) {
        camera_composer c;
        cv::Mat shown = sector;
        ASSERT_TRUE(c.compose(cam, code, sector, shown));
        ASSERT_EQ(shown.size(), cv::Size(2000, 500));
        cv::Mat want;
        if (code == NO_FLIP)
            want = resized;
        else
            cv::flip(resized, want, code);
        EXPECT_TRUE(same(shown(cv::Rect(0, 0, 1000, 500)), want)) << code;
        EXPECT_TRUE(same(shown(cv::Rect(1000, 0, 1000, 500)), sector)) << code;
    }
    // Upside down: the top-left quadrant's colour ends at the bottom left.
    camera_composer c;
    cv::Mat shown;
    c.compose(cam, 0, sector, shown);
    // Row 490 of 500 comes from row 499 - 490 = 9 before the flip, which lies in the blue top-left
    // quadrant.
    EXPECT_EQ(shown.at<cv::Vec3b>(490, 10), cv::Vec3b(255, 0, 0));
}

TEST(CameraComposition, PicturesThatAreNotBgrBytes) {
    cv::Mat sector(500, 1000, CV_8UC3, cv::Scalar(1, 2, 3));
    struct row {
        cv::Mat pic;
        bool shown;
        cv::Vec3b left;  // colour of the camera half when shown
    };
    // Grey is repeated over three channels and a fourth channel is dropped. Deeper types are
    // saturated, not scaled: 1000 becomes 255 while 70 and 80 stay. Two channels have no
    // conversion and are refused.
    const row rows[] = {
        {cv::Mat(), false, {}},
        {cv::Mat(480, 640, CV_8UC1, cv::Scalar(90)), true, {90, 90, 90}},
        {cv::Mat(480, 640, CV_8UC4, cv::Scalar(10, 20, 30, 40)), true, {10, 20, 30}},
        {cv::Mat(480, 640, CV_16UC3, cv::Scalar(70, 80, 1000)), true, {70, 80, 255}},
        {cv::Mat(480, 640, CV_32FC1, cv::Scalar(12.0)), true, {12, 12, 12}},
        {cv::Mat(480, 640, CV_8UC2, cv::Scalar(5, 6)), false, {}},
    };
    for (const row& r : rows) {
        camera_composer c;
        // Shares the sector's buffer, so the data pointer below shows whether a refused picture
        // left it untouched.
        cv::Mat shown = sector;
        EXPECT_EQ(c.compose(r.pic, NO_FLIP, sector, shown), r.shown) << r.pic.type();
        if (r.shown) {
            ASSERT_EQ(shown.size(), cv::Size(2000, 500));
            EXPECT_EQ(shown.at<cv::Vec3b>(250, 500), r.left) << r.pic.type();
        } else {
            EXPECT_EQ(shown.data, sector.data) << "the sector is shown alone";
        }
    }
}

TEST(CameraComposition, FrameLoopMovesTheMarkerOrLeavesTheCameraOut) {
    viewer_state s;
    std::ostringstream log;
    // The peak is at row 12, angle -50 + 12 x 100 / 24 = 0 degrees, and bin 500 of 1000, which is
    // 250 pixels from the sector's apex at column 500. Beside the camera that column becomes 1000
    // + 500 = 1500.
    const auto f = make_frame(25, 1000, -50.0f, 30, 5, 12, 500);

    fake_camera cam(quadrants());
    process_frame(s, f.data(), f.size(), &cam, log);
    ASSERT_EQ(s.shown_image.cols, 2000);
    EXPECT_EQ(s.marker.col, 1000) << "first frame: centred on column 1000 of the top edge";
    EXPECT_EQ(s.shown_image.at<cv::Vec3b>(4, 1000), cv::Vec3b(255, 255, 255));
    process_frame(s, f.data(), f.size(), &cam, log);
    EXPECT_EQ(s.marker.row, 250);
    EXPECT_EQ(s.marker.col, 1500);

    s.flip.flip_pos = 4;
    apply_flip_position(s.flip);
    const int reads = cam.reads;
    process_frame(s, f.data(), f.size(), &cam, log);
    EXPECT_EQ(s.shown_image.cols, 1000);
    EXPECT_EQ(s.marker.col, 500);
    EXPECT_EQ(cam.reads, reads) << "a hidden camera is not read";

    fake_camera closed(quadrants(), false);
    // Braces are needed: with parentheses this would declare a function.
    fake_camera blank{cv::Mat()};
    // Show the camera again, so that only the closed or blank camera can keep the picture 1000
    // wide.
    s.flip.flip_pos = 0;
    apply_flip_position(s.flip);
    for (camera_source* c : {static_cast<camera_source*>(&closed), static_cast<camera_source*>(&blank)}) {
        process_frame(s, f.data(), f.size(), c, log);
        EXPECT_EQ(s.shown_image.cols, 1000);
        EXPECT_EQ(s.marker.col, 500);
    }
}
