// Archive reads: a short read of a header is a format error.
#include "base/archive_io.h"

#include "host/memory.h"

int32_t ReadExact(FileRecord* record, void* buffer, uint16_t count)
{
    const int32_t n = FileRecordRead(record, buffer, count);
    if (n < 0) return n;
    return n == count ? 0 : ERR_FORMAT;
}

int32_t ReadSome(FileRecord* record, void* buffer, uint16_t count)
{
    return FileRecordRead(record, buffer, count);
}

int32_t SeekTo(FileRecord* record, int32_t offset, int32_t origin)
{
    return FileRecordSeek(record, offset, origin);
}

int32_t SkipForward(FileRecord* record, int32_t count)
{
    return FileRecordSeek(record, count, 1);
}

int32_t SeekExact(FileRecord* record, int32_t offset)
{
    const int32_t pos = SeekTo(record, offset, 0);
    if (pos == offset) return 0;
    return pos < 0 ? pos : ERR_FORMAT;
}

int32_t ReadString(FileRecord* record, uint16_t length, uint16_t spare, char** out)
{
    *out = g_emptyString;
    if (length == 0) return 0;
    auto* s = static_cast<char*>(MemBlockAlloc(static_cast<uint32_t>(length) + 1u + spare));
    if (!s) return ERR_MEMORY;
    if (const int32_t st = ReadExact(record, s, length); st != 0) {
        MemBlockFree(s);
        return st;
    }
    *out = s;
    return 0;
}

// Before 1980 gives 1980-01-01, after 2107 its end.
void DosFromUnix(uint32_t t, uint16_t* date, uint16_t* time)
{
    constexpr uint32_t kDay = 86400;
    constexpr uint32_t k1980 = 315532800;
    if (t < k1980) t = k1980;
    const uint32_t secs = t % kDay;
    // Days since 1970-01-01 to a civil date (proleptic Gregorian calendar, era arithmetic).
    const int64_t z = t / kDay + 719468;
    const int64_t era = z / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    if (year > 2107) {
        *date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        *time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    *time = static_cast<uint16_t>(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) | ((secs % 60) / 2));
}
