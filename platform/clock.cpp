// The host clock in local time.
#include "clock.h"

#include <ctime>

#include "process.h"

void get_date_time(DateTimeFields& fields)
{
    check_break();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    fields.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    fields.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    fields.day = static_cast<std::uint16_t>(local.tm_mday);
    fields.hour = static_cast<std::uint16_t>(local.tm_hour);
    fields.minute = static_cast<std::uint16_t>(local.tm_min);
    fields.second = static_cast<std::uint16_t>(local.tm_sec);
}
