// Local date and time of the host clock, and the fields a time stamp is held in.
//
// SOURCE_DATE_EPOCH fixes the clock: every reading is that moment, and every stamp is
// given in UTC instead of local time, so that a job's bytes depend on neither the hour
// nor TZ.
#pragma once

#include <cstdint>
#include <ctime>

struct DateTimeFields {
    std::uint16_t year = 0;    // full year, such as 1992
    std::uint16_t month = 0;   // 1-12
    std::uint16_t day = 0;     // 1-31
    std::uint16_t hour = 0;    // 0-23
    std::uint16_t minute = 0;  // 0-59
    std::uint16_t second = 0;  // 0-59
};

// Reads SOURCE_DATE_EPOCH (empty counts as unset). A value that is not a plain decimal
// number of seconds the host can turn into a date stops the program with exit code 2.
void start_clock();

// True when SOURCE_DATE_EPOCH fixes the clock; moment is then that second.
bool fixed_moment(std::time_t& moment);

// A host second as broken-down time in the clock's zone: UTC while the clock is fixed,
// local time otherwise. False when the host cannot convert it.
bool zone_time(std::time_t t, std::tm& out);

// The current date and time (the fixed moment while there is one); cannot fail.
void get_date_time(DateTimeFields& fields);
