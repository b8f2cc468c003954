// The fields a date and time are held in: what the clock reads, a file's stamp and the
// destination's packed stamps all meet here. A plain record; no host call.
#pragma once

#include <cstdint>

struct DateTimeFields {
    std::uint16_t year = 0;    // full year, such as 1992
    std::uint16_t month = 0;   // 1-12
    std::uint16_t day = 0;     // 1-31
    std::uint16_t hour = 0;    // 0-23
    std::uint16_t minute = 0;  // 0-59
    std::uint16_t second = 0;  // 0-59
};
