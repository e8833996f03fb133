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
