// Frame logs in a build without libpcap: --replay and key l say that they are missing.
#include "frame_logs.h"

namespace {

const char* const kMissing = "frame logs are not part of this build (it has no libpcap)";

class no_recorder : public frame_recorder {
public:
    bool toggle(std::ostream& log) override {
        log << "Frame log could not be started: " << kMissing << std::endl;
        return false;
    }
    void add(const frame_origin&, const uint8_t*, std::size_t, std::ostream&) override {}
    void stop(std::ostream&) override {}
    bool recording() const override { return false; }
};

}  // namespace

std::unique_ptr<replay_source> open_replay(const std::string& path, bool, std::ostream&,
                                           std::string* err) {
    if (err) *err = path + ": " + kMissing;
    return nullptr;
}

std::unique_ptr<frame_recorder> make_frame_recorder() { return std::make_unique<no_recorder>(); }
