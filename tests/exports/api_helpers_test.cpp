// The C API's helpers: words for every status, DOS dates and times as Unix time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include "vldunarc.h"

namespace {

TEST(StatusGetText, EveryStatusHasTextOfItsOwn)
{
    const int32_t known[] = {0,          -1,          ERR_PARAM,  ERR_CRC,    ERR_FORMAT,
                             ERR_MEMORY, ERR_CANCELLED, ERR_SHARING, ERR_NO_SLOT, ERR_METHOD,
                             ERR_PASSWORD_REQUIRED, ERR_STALLED, ERR_NO_ENTRIES, ERR_BAD_PASSWORD};
    const std::string unknown = StatusGetText(-268);
    std::set<std::string> seen;
    for (const int32_t st : known) {
        const char* text = StatusGetText(st);
        ASSERT_NE(text, nullptr) << st;
        EXPECT_GT(std::string(text).size(), 5u) << st;
        EXPECT_NE(text, unknown) << st;
        EXPECT_TRUE(seen.insert(text).second) << st << ": " << text;
        EXPECT_EQ(StatusGetText(st), text);  // one static string
    }
    EXPECT_EQ(std::string(StatusGetText(0)), "success");
    for (const int32_t st : {1, 4, -2, -255, -269, INT32_MIN, INT32_MAX}) {
        ASSERT_NE(StatusGetText(st), nullptr) << st;
        EXPECT_EQ(StatusGetText(st), unknown) << st;
    }
}

constexpr uint16_t DosDate(int y, int m, int d) { return static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d); }
constexpr uint16_t DosTime(int h, int mi, int s) { return static_cast<uint16_t>((h << 11) | (mi << 5) | (s / 2)); }

TEST(DosDateTimeToUnix, EdgeDatesAsUtc)
{
    const struct {
        uint16_t date, time;
        int64_t unix;  // from an independent calendar (Python's calendar.timegm)
    } cases[] = {
        {DosDate(1980, 1, 1), DosTime(0, 0, 0), 315532800},        // the first DOS second
        {DosDate(2107, 12, 31), DosTime(23, 59, 58), 4354819198},  // the last, past 32-bit time_t
        {DosDate(1999, 12, 31), DosTime(23, 59, 58), 946684798},
        {DosDate(2000, 2, 29), DosTime(12, 34, 56), 951827696},    // 2000 is a leap year
        {DosDate(2024, 2, 29), DosTime(0, 0, 0), 1709164800},
        {DosDate(2038, 1, 19), DosTime(3, 14, 8), 2147483648},     // one past INT32_MAX
        {0x5821, 0x6000, 1704110400},                              // 2024-01-01 12:00:00
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unix);
        int64_t t = -5, local = -5;
        EXPECT_EQ(DosDateTimeToUnix(c.date, c.time, 0, &t), 0);
        EXPECT_EQ(t, c.unix);
        // Read on this machine's clock instead: within the widest zone offsets of UTC.
        EXPECT_EQ(DosDateTimeToUnix(c.date, c.time, 1, &local), 0);
        EXPECT_LE(local - t, 12 * 3600);
        EXPECT_GE(local - t, -14 * 3600);
    }
}

TEST(DosDateTimeToUnix, InvalidDatesAndTimesGiveErrParam)
{
    const struct {
        const char* what;
        uint16_t date, time;
    } cases[] = {
        {"zero date", 0, 0},
        {"month 0", DosDate(2024, 0, 1), 0},
        {"month 13", DosDate(2024, 13, 1), 0},
        {"month 15", DosDate(2024, 15, 1), 0},
        {"day 0", DosDate(2024, 5, 0), 0},
        {"April 31", DosDate(2024, 4, 31), 0},
        {"February 30", DosDate(2024, 2, 30), 0},
        {"February 29 of 1981", DosDate(1981, 2, 29), 0},
        {"February 29 of 2100", DosDate(2100, 2, 29), 0},  // a century that is no leap year
        {"hour 24", DosDate(2024, 5, 1), DosTime(24, 0, 0)},
        {"hour 31", DosDate(2024, 5, 1), DosTime(31, 0, 0)},
        {"minute 60", DosDate(2024, 5, 1), DosTime(12, 60, 0)},
        {"second 60", DosDate(2024, 5, 1), DosTime(12, 0, 60)},
        {"second 62", DosDate(2024, 5, 1), DosTime(12, 0, 62)},
    };
    for (const auto& c : cases) {
        for (const int32_t local : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (local ? " local" : " utc"));
            int64_t t = -5;
            EXPECT_EQ(DosDateTimeToUnix(c.date, c.time, local, &t), ERR_PARAM);
            EXPECT_EQ(t, -5);  // not written
        }
    }
    EXPECT_EQ(DosDateTimeToUnix(DosDate(2024, 5, 1), 0, 0, nullptr), ERR_PARAM);
}

#ifndef _WIN32  // the zone comes from TZ here; Windows takes it from its own settings
TEST(DosDateTimeToUnix, LocalTimeFollowsTheZonesRuleForThatDate)
{
    const char* saved = std::getenv("TZ");
    const std::string old = saved ? saved : "";
    // US Eastern time as a rule, so that no zone database is needed: UTC-5, UTC-4 in summer.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    const struct {
        uint16_t date, time;
        int64_t offset;  // local minus UTC, in seconds
    } cases[] = {
        {DosDate(2024, 1, 15), DosTime(12, 0, 0), -5 * 3600},
        {DosDate(2024, 7, 1), DosTime(12, 0, 0), -4 * 3600},
        {DosDate(1980, 1, 1), DosTime(0, 0, 0), -5 * 3600},
    };
    for (const auto& c : cases) {
        int64_t utc = 0, local = 0;
        ASSERT_EQ(DosDateTimeToUnix(c.date, c.time, 0, &utc), 0);
        ASSERT_EQ(DosDateTimeToUnix(c.date, c.time, 1, &local), 0);
        EXPECT_EQ(local - utc, -c.offset) << c.date;
    }
    if (saved) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}
#endif

}  // namespace
