#include "core/recording.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace {

// Room kept free for what finishing the file writes (the index, the header) and
// the frames buffered meanwhile: at least 1 MiB, or four frames of the size so far.
constexpr uintmax_t kMinRoomBytes = 1u << 20;

uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

bool avi_is_finished(const std::string& path, std::string* why) {
    auto fail = [&](const char* w) {
        if (why) *why = w;
        return false;
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot be read");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0);
    unsigned char head[12];
    if (size < 12 || !in.read(reinterpret_cast<char*>(head), 12)) return fail("shorter than a RIFF header");
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "AVI ", 4) != 0)
        return fail("not an AVI file");
    const uint32_t riff = le32(head + 4);
    if (riff == 0 || riff == 0xffffffffu) return fail("its RIFF size was never filled in");
    if (std::streamoff(riff) + 8 > size) return fail("shorter than its RIFF size says");
    // The chunks of the first RIFF list, header by header: a finished file has its
    // index ("idx1") there, or OpenDML's next RIFF list ("AVIX") right after it.
    const std::streamoff end = std::streamoff(riff) + 8;
    std::streamoff at = 12;
    unsigned char chunk[12];
    while (at + 8 <= end) {
        in.seekg(at);
        if (!in.read(reinterpret_cast<char*>(chunk), 8)) break;
        if (std::memcmp(chunk, "idx1", 4) == 0) return true;
        at += 8 + std::streamoff(le32(chunk + 4)) + (le32(chunk + 4) & 1);
    }
    in.clear();
    in.seekg(end);
    if (end + 12 <= size && in.read(reinterpret_cast<char*>(chunk), 12) &&
        std::memcmp(chunk, "RIFF", 4) == 0 && std::memcmp(chunk + 8, "AVIX", 4) == 0)
        return true;
    return fail("it has no index");
}

bool recorder::room_for_next_frame(std::ostream& log) {
    std::error_code ec;
    const std::filesystem::space_info sp = std::filesystem::space(".", ec);
    if (ec) return true;  // nothing known: write on
    uintmax_t written = 0;
    const uintmax_t now = std::filesystem::file_size(kPartName, ec);
    if (!ec) written = now;
    const uintmax_t per_frame = frames_ > 0 ? written / frames_ : 0;
    const uintmax_t keep = std::max<uintmax_t>(kMinRoomBytes, 4 * per_frame + 16 * frames_);
    if (sp.available >= keep) return true;
    log << "Recording stopped after " << frames_ << " frames: only " << sp.available / 1024
        << " KiB left on the disk of " << kFileName << std::endl;
    return false;
}

void recorder::close_file(std::ostream* log) {
    writer_.release();
    recording_ = 0;
    if (!opened_) return;  // nothing was written
    opened_ = false;
    std::error_code ec;
    std::string why;
    if (!avi_is_finished(kPartName, &why)) {
        if (log)
            *log << kFileName << " could not be finished (" << why << ", the disk may be full): "
                 << frames_ << " frames are in " << kPartName << std::endl;
        return;
    }
    std::filesystem::rename(kPartName, kFileName, ec);
    if (ec && log)
        *log << kFileName << " could not be replaced: " << ec.message() << "; the recording is "
             << kPartName << std::endl;
}

void recorder::step(int video_pos, uint8_t fps, const cv::Mat& shown_image, std::ostream& log) {
    if (video_pos == 0) stopped_ = false;
    if (video_pos == 1 && recording_ == 0 && !stopped_) {
        size_ = shown_image.size();
        frames_ = 0;
        // A writer given a rate of 0 cannot open: such frames are recorded at
        // kFallbackFps instead.
        const double rate = fps > 0 ? static_cast<double>(fps) : kFallbackFps;
        // A directory (or anything else that is not a file) named out.avi could not
        // take the recording: said at once, as a file that cannot be opened.
        std::error_code ec;
        const auto st = std::filesystem::status(kFileName, ec);
        if (!ec && std::filesystem::exists(st) && !std::filesystem::is_regular_file(st)) {
            log << "Could not open " << kFileName << " for recording: its frames are lost"
                << std::endl;
        } else {
            writer_.open(kPartName, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), rate, size_, true);
            opened_ = writer_.isOpened();
            if (!opened_)
                log << "Could not open " << kFileName << " for recording: its frames are lost"
                    << std::endl;
        }
        recording_ = 1;
    }
    if (video_pos == 1 && recording_ == 1 && writer_.isOpened()) {
        if (!room_for_next_frame(log)) {
            close_file(&log);
            stopped_ = true;
            stop_taken_ = false;
            return;
        }
        if (shown_image.size() == size_) {
            writer_.write(shown_image);
        } else {
            cv::resize(shown_image, scaled_, size_, 0, 0, cv::INTER_LINEAR);
            writer_.write(scaled_);
        }
        ++frames_;
    }
    if (video_pos == 0 && recording_ == 1) close_file(&log);
}

void recorder::finish(std::ostream& log) {
    if (recording_ == 1) close_file(&log);
}

void recorder::finish() {
    if (recording_ == 1) close_file(nullptr);
}
