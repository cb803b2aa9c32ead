#pragma once
#include <cstdint>

#include <opencv2/core.hpp>

#include "core/frame_header.h"
#include "core/sector_remap.h"

// The sector picture: 500 rows by 1000 columns, apex at row 0, column 500; 500
// pixels of distance span a direction's whole range whatever its sample count.
// The sector picture: 500 rows by 1000 columns. The fuzz build draws a smaller one
// (SONAR_SECTOR_ROWS rows, twice as many columns): under coverage instrumentation
// every drawn datagram costs its pixels, and the code paths are the same.
#ifdef SONAR_SECTOR_ROWS
constexpr int kSectorRows = SONAR_SECTOR_ROWS;
#else
constexpr int kSectorRows = 500;
#endif
constexpr int kSectorCols = 2 * kSectorRows;
constexpr int kApexCol = kSectorRows;
constexpr int kSectorRadius = kSectorRows;  // pixels from the apex to a row's last bin
constexpr float kDegToRad = 0.017453292f;  // pi / 180 in single precision
constexpr float kRayHalfWidth = 1.0f;      // degrees, the ray of a one-direction frame

// Builds range_map (source column, a fractional sample index) and direction_map
// (source row, a fractional direction index) for every sector pixel; -1 marks a
// pixel outside the fan. Single precision throughout:
//   d = sqrt(float(dx)^2 + float(dy)^2), dx = j - 500, dy = i
//   a = asin(dx / d) / 0.017453292                     degrees, right of centre > 0
//   l = (fi0 - a) / ((2 fi0) / float(height - 1))       direction 0 at +fi0
//   g = float(width) x d / 500
//   range     = g if crop_pos <= g <= width, else -1
//   direction = l if 0 <= l <= height - 1,  else -1 (also for a NaN l, e.g. the apex)
// A frame of one direction has no angular step: its row is drawn along fi0 as a
// ray of 2 x kRayHalfWidth degrees (direction 0 where |fi0 - a| <= kRayHalfWidth).
// Other degenerate geometry (height 0, fi0 zero with two or more directions, fi0
// not finite, width or height too large for the remap): every pixel is outside.
// Both maps must be 500 x 1000 CV_32FC1 (they are created so when empty).
void build_sector_maps(int map_width, int map_height, float map_fi0, int crop_pos,
                       cv::Mat& range_map, cv::Mat& direction_map);

// Whether the remap can address a polar image of this size (a finite fi0, fewer
// than 32767 rows and columns, and for a sector of two or more directions a
// non-zero fi0; one direction is a ray).
bool renderable_geometry(int map_width, int map_height, float map_fi0);

// (x cos a - y sin a, x sin a + y cos a) in single precision, no contraction.
cv::Point2f rotate_point(cv::Point2f p, float a);

// Pixel position of the frame's strongest echo in the sector picture.
struct marker_pos {
    int row = 0;
    int col = 0;
};

// The marker of one frame, from its header and the map_width of the maps built
// before it (0 before the first frame: the marker then stays at row 0, column 0).
//   r = (max_col x 500) / map_width        unsigned 32-bit, truncating
//   t = (fi0 + max_row x ((-2 fi0) / float(height - 1))) x 0.017453292   float
//   row = nearest(r cos t), col = nearest(r sin t) + 500, halves to even
// A frame of one direction has no angular step (t is then fi0); a t that is not
// finite becomes 0. Coordinates are clamped far outside the picture before the
// conversion to int, so every header gives a defined, clipped position.
marker_pos peak_marker(const frame_header& h, int map_width);

// Nearest integer, halves to even, clamped to +-2^28 (far outside any picture);
// a NaN gives 0.
int round_to_pixel(float v);

// Draws the white 10 x 10 square, thickness 2, LINE_8, whose corners are
// (col - 5, row - 5) and (col + 4, row + 4); what falls outside is clipped.
void draw_marker(cv::Mat& shown_image, marker_pos m);

// One frame's remap and colouring into buffers owned here and reused frame
// after frame: nothing is allocated per frame once the first frame is drawn.
// The picture is byte for byte what cv::remap through the two float maps
// (bilinear, constant border 0) and applyColorMap with the JET map give.
class sector_renderer {
public:
    sector_renderer();

    // Takes the maps of a geometry: call after every rebuild of the maps. A
    // geometry the remap cannot address (renderable_geometry) draws background
    // (value 0) only.
    void set_maps(const map_geometry& g, const cv::Mat& range_map, const cv::Mat& direction_map);

    // Remaps the polar image (map_height rows of map_width bytes of the geometry
    // given to set_maps, at polar, used in place) and colours it into colour_image.
    void render(const uint8_t* polar);

    // The grey picture that colour_image colours (of the last render; 0 before
    // the first): made when asked for, from the source the render kept.
    const cv::Mat& sector_image();
    cv::Mat& colour_image() { return colour_; }

    // The JET colour of every byte value, as applyColorMap gives it (256 x 1, BGR).
    const cv::Mat& jet_table() const { return jet_; }

private:
    cv::Mat sector_;  // 500 x 1000 CV_8UC1, made by sector_image
    bool sector_stale_ = false;  // a render since sector_ was made
    cv::Mat colour_;  // 500 x 1000 CV_8UC3
    cv::Mat jet_;     // 256 x 1 CV_8UC3
    uint32_t jet_packed_[256];  // jet_ as b | g << 8 | r << 16
    cv::Mat background_;        // 1 x 1000 CV_8UC3 of the colour of 0
    remap_plan plan_;
};
