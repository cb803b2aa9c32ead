/*
 * Records in the trailer how the image was made; a positive log_db overrides the conversion
 * already set.
 */
#include "main/image_mode.h"

void describe_image(sonar::frame_trailer& t, float log_db, beam_imaging imaging) {
    if (log_db > 0.0f) {
        t.conversion = sonar::frame_conversion::decibel;
        t.log_db = log_db;
        t.flags = static_cast<uint8_t>(t.flags & ~sonar::kTrailerFlagCompensation);
        // Cleared along with the compensation flag.
        t.Y0 = t.V0 = t.treshold = 0.0f;
    } else {
        t.log_db = 0.0f;
    }
    t.imaging = imaging == beam_imaging::cf ? sonar::frame_imaging::cf : sonar::frame_imaging::das;
}
