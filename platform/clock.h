// Local date and time of the host clock (the fields it gives are in layout/date_time.h).
//
// SOURCE_DATE_EPOCH fixes the clock: every reading is that moment, and every stamp is
// given in UTC instead of local time, so that a job's bytes depend on neither the hour
// nor TZ.
#pragma once

#include <ctime>

#include "layout/date_time.h"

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
