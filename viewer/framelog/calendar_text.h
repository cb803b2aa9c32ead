#pragma once
// A moment as calendar text (std::strftime's format, at most 63 characters), in UTC
// or in the machine's local time, on Linux and on Windows alike. Private to the
// frame logs: the summary's start and the names of the logs that echoscope records.
#include <ctime>
#include <string>

enum class calendar_zone { utc, local };

std::string calendar_text(std::time_t t, const char* format, calendar_zone zone);
