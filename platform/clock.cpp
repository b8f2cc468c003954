// The host clock in local time, or the fixed moment of SOURCE_DATE_EPOCH in UTC.
#include "clock.h"

#include <limits>
#include <string_view>

#include "environment.h"
#include "host/host_seam.h"
#include "process.h"

namespace {

bool Fixed = false;
std::time_t FixedMoment = 0;

// A plain non-negative decimal number: no sign, blank or exponent.
bool is_seconds(std::string_view text)
{
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

// Its value, when it fits time_t.
bool seconds_value(std::string_view text, std::time_t& out)
{
    constexpr std::time_t most = std::numeric_limits<std::time_t>::max();
    std::time_t value = 0;
    for (char c : text) {
        int digit = c - '0';
        if (value > (most - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

void start_clock()
{
    std::string_view text = environment_value("SOURCE_DATE_EPOCH");
    if (text.empty()) return;
    std::time_t moment = 0;
    std::tm check{};
    if (!is_seconds(text)) refuse_environment("SOURCE_DATE_EPOCH", text, "is not a number of seconds.");
    // A moment too far off for a calendar date of the host could never be stamped.
    if (!seconds_value(text, moment) || !host_utc_time(moment, check))
        refuse_environment("SOURCE_DATE_EPOCH", text, "is out of range.");
    Fixed = true;
    FixedMoment = moment;
}

bool fixed_moment(std::time_t& moment)
{
    moment = FixedMoment;
    return Fixed;
}

// The sources of a job are mostly stamped in a few seconds: the last second converted is
// kept, so that a run of equal stamps asks the host (and its zone rules) once. The zone
// cannot change under the process, and the fixed clock is set before any stamp is read.
bool zone_time(std::time_t t, std::tm& out)
{
    static std::time_t last_second = 0;
    static std::tm last_fields{};
    static bool last_known = false;
    if (last_known && t == last_second) {
        out = last_fields;
        return true;
    }
    if (!(Fixed ? host_utc_time(t, out) : host_local_time(t, out))) return false;
    last_second = t;
    last_fields = out;
    last_known = true;
    return true;
}

void get_date_time(DateTimeFields& fields)
{
    check_break();
    std::time_t now = Fixed ? FixedMoment : host_now();
    std::tm local{};
    zone_time(now, local);
    fields.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    fields.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    fields.day = static_cast<std::uint16_t>(local.tm_mday);
    fields.hour = static_cast<std::uint16_t>(local.tm_hour);
    fields.minute = static_cast<std::uint16_t>(local.tm_min);
    fields.second = static_cast<std::uint16_t>(local.tm_sec);
}
