/*
 * Splits a moment into calendar fields with the platform's own call and formats them.
 */
#include "calendar_text.h"

std::string calendar_text(std::time_t t, const char* format, calendar_zone zone) {
    std::tm tm;
#ifdef _WIN32
    if (zone == calendar_zone::utc)
        gmtime_s(&tm, &t);
    else
        localtime_s(&tm, &t);
#else
    if (zone == calendar_zone::utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
#endif
    char text[64];
    // strftime returns 0 when the text does not fit; the result is then empty.
    return std::strftime(text, sizeof text, format, &tm) ? text : "";
}
