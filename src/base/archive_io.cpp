// Archive reads: a short read of a header is a format error.
#include "base/archive_io.h"

int32_t ReadExact(const HandleSlot* slot, FileRecord* record, void* buffer, uint16_t count)
{
    const int32_t n = FileRecordRead(record, buffer, count, slot->ioContext1, slot->ioContext2);
    if (n < 0) return n;
    return n == count ? 0 : ERR_FORMAT;
}

int32_t ReadSome(const HandleSlot* slot, FileRecord* record, void* buffer, uint16_t count)
{
    return FileRecordRead(record, buffer, count, slot->ioContext1, slot->ioContext2);
}

int32_t SeekTo(const HandleSlot* slot, FileRecord* record, int32_t offset, int32_t origin)
{
    return FileRecordSeek(record, offset, origin, slot->ioContext1, slot->ioContext2);
}

int32_t SkipForward(const HandleSlot* slot, FileRecord* record, int32_t count)
{
    return FileRecordSeek(record, count, 1, slot->ioContext1, slot->ioContext2);
}
