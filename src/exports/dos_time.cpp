// DOS dates and times (as archives store them) turned into seconds since 1970 UTC.
#include "host/platform.h"
#include "vldunarc.h"

namespace {

bool IsLeapYear(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t DaysInMonth(int32_t year, int32_t month)
{
    static const int8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, counted in 400-year
// eras of 146097 days that start on 1 March, so that the leap day ends each year.
int64_t DaysFromCivil(int32_t y, int32_t m, int32_t d)
{
    y -= m <= 2 ? 1 : 0;
    const int32_t era = y / 400;  // DOS years are positive: no rounding toward minus infinity needed
    const int32_t yearOfEra = y - era * 400;
    const int32_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int32_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<int64_t>(era) * 146097 + dayOfEra - 719468;
}

}  // namespace

extern "C" VLD_API int32_t VLD_CALL DosDateTimeToUnix(uint16_t dosDate, uint16_t dosTime, int32_t localTime,
                                                      int64_t* out)
{
    if (!out) return ERR_PARAM;
    // Date: 7 bits of years since 1980, 4 of month, 5 of day. Time: 5 bits of hours, 6 of
    // minutes, 5 of seconds halved.
    const int32_t year = 1980 + (dosDate >> 9);
    const int32_t month = (dosDate >> 5) & 15;
    const int32_t day = dosDate & 31;
    const int32_t hour = dosTime >> 11;
    const int32_t minute = (dosTime >> 5) & 63;
    const int32_t second = (dosTime & 31) * 2;
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return ERR_PARAM;
    if (hour > 23 || minute > 59 || second > 58) return ERR_PARAM;
    if (localTime) {
        int64_t t = 0;
        if (LocalTimeToUnix(year, month, day, hour, minute, second, &t) != 0) return -1;
        *out = t;
        return 0;
    }
    *out = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return 0;
}
