// Local date and time of the host clock, and the fields a time stamp is held in.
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

// The current local date and time; cannot fail.
void get_date_time(DateTimeFields& fields);
