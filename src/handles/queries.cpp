// Archive and entry information queries.
#include <algorithm>
#include <cstring>

#include "base/archive_io.h"
#include "formats/entry_data.h"
#include "handles/handle_table.h"
#include "host/platform.h"

namespace {

void CopyPlain(void* buffer, uint16_t bufferSize, const void* value, uint16_t length)
{
    std::memcpy(buffer, value, std::min(length, bufferSize));
}

// Reads archive or entry extra data: positions the file itself first.
int32_t ReadExtra(HandleSlot* slot, uint32_t offset, uint32_t length, void* buffer, uint16_t bufferSize)
{
    ArchiveRecord* a = slot->archive;
    const int32_t pos = SeekTo(a->file, static_cast<int32_t>(offset), 0);
    if (pos != static_cast<int32_t>(offset)) return pos < 0 ? pos : -1;
    const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(length & 0xFFFF, bufferSize));
    return ReadExact(a->file, buffer, n);
}

}  // namespace

uint16_t EntryFind(const ArchiveRecord* archive, const char* fullName)
{
    char joined[2 * 260 + 1];
    for (int32_t i = archive->entryCount - 1; i >= 0; --i) {
        const EntryRecord* e = archive->entries[i];
        const size_t pl = std::strlen(e->path);
        const size_t nl = std::strlen(e->name);
        if (pl + nl >= sizeof joined) continue;
        std::memcpy(joined, e->path, pl);
        std::memcpy(joined + pl, e->name, nl + 1);
        if (TextCompareNoCase(joined, fullName) == 0) return static_cast<uint16_t>(i);
    }
    return ENTRY_NOT_FOUND;
}

extern "C" VLD_API int32_t VLD_CALL ArchiveGetInfo(int32_t handle, int32_t infoClass, void* buffer,
                                                   uint16_t bufferSize, uint16_t* lengthOut)
{
    HandleSlot* slot = HandleValidate(handle);
    if (!slot) return ERR_PARAM;
    const ArchiveRecord* a = slot->archive;
    int32_t status = 0;
    uint16_t length = 0;
    uint32_t value = 0;
    switch (infoClass) {
    case ARCINFO_TYPE:
    case ARCINFO_COUNT:
    case ARCINFO_UNPACKED_TOTAL:
    case ARCINFO_PACKED_TOTAL:
    case ARCINFO_ZERO:
        length = 4;
        if (infoClass == ARCINFO_TYPE) value = static_cast<uint32_t>(a->archiveType);
        if (infoClass == ARCINFO_COUNT) {
            value = a->entryCount;
            length = 2;
        }
        for (uint16_t i = 0; i < a->entryCount; ++i) {
            if (infoClass == ARCINFO_UNPACKED_TOTAL) value += static_cast<uint32_t>(a->entries[i]->unpackedSize);
            if (infoClass == ARCINFO_PACKED_TOTAL) value += static_cast<uint32_t>(a->entries[i]->packedSize);
        }
        if (buffer) CopyPlain(buffer, bufferSize, &value, length);
        break;
    case ARCINFO_PARTS:
    case ARCINFO_PARTS_MISSED:
        value = infoClass == ARCINFO_PARTS ? a->partCount : a->partsMissed;
        length = 2;
        if (buffer) CopyPlain(buffer, bufferSize, &value, length);
        break;
    case ARCINFO_COMMENT: {
        const size_t len = std::strlen(a->comment);
        length = static_cast<uint16_t>(std::min<size_t>(len, 0xFFFF));
        if (buffer && bufferSize > 0) {
            const uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(bufferSize - 1), length);
            std::memcpy(buffer, a->comment, n);
            static_cast<char*>(buffer)[n] = '\0';
        }
        break;
    }
    case ARCINFO_EXTRA:
        length = static_cast<uint16_t>(a->extraLength);
        if (buffer && bufferSize > 0 && length > 0)
            status = ReadExtra(slot, a->extraOffset, a->extraLength, buffer, bufferSize);
        break;
    default:
        return ERR_PARAM;
    }
    if (status == 0 && lengthOut) *lengthOut = length;
    return status;
}

extern "C" VLD_API int32_t VLD_CALL EntryGetInfo(int32_t handle, const char* name, uint16_t index,
                                                 int32_t infoClass, void* buffer, uint16_t bufferSize,
                                                 uint16_t* lengthOut)
{
    HandleSlot* slot = nullptr;
    EntryRecord* e = EntryLookup(handle, name, index, &slot);
    if (!e || !buffer) return ERR_PARAM;

    const void* plain = nullptr;
    uint16_t length = 0;
    uint32_t value = 0;
    switch (infoClass) {
    case ENTINFO_UNPACKED_SIZE: value = static_cast<uint32_t>(e->unpackedSize); plain = &value; length = 4; break;
    case ENTINFO_PACKED_SIZE: value = static_cast<uint32_t>(e->packedSize); plain = &value; length = 4; break;
    case ENTINFO_NAME: plain = e->name; length = static_cast<uint16_t>(std::strlen(e->name) + 1); break;
    case ENTINFO_PATH: plain = e->path; length = static_cast<uint16_t>(std::strlen(e->path) + 1); break;
    case ENTINFO_METHOD: value = static_cast<uint32_t>(e->methodCode); plain = &value; length = 4; break;
    case ENTINFO_ENCRYPTED: value = e->encrypted; plain = &value; length = 1; break;
    case ENTINFO_INDEX: value = index; plain = &value; length = 2; break;
    case ENTINFO_HEADER_DISK: value = e->headerDisk; plain = &value; length = 2; break;
    case ENTINFO_DATA_DISK: value = e->dataDisk; plain = &value; length = 2; break;
    case ENTINFO_DATA_OFFSET: value = e->dataOffset; plain = &value; length = 4; break;
    case ENTINFO_CHECKED: value = e->crcAbsent ? 0 : 1; plain = &value; length = 1; break;
    case ENTINFO_TRAILING: value = e->trailing; plain = &value; length = 4; break;
    case ENTINFO_PART: value = e->part; plain = &value; length = 2; break;
    case ENTINFO_ARCHIVE_TYPE: value = static_cast<uint32_t>(e->archiveType); plain = &value; length = 4; break;
    case ENTINFO_COMMENT: {
        const size_t len = std::strlen(e->comment) + 1;
        length = static_cast<uint16_t>(std::min<size_t>(len, 0xFFFF));
        if (lengthOut) *lengthOut = length;
        if (bufferSize > 0) {
            const uint16_t n = std::min<uint16_t>(static_cast<uint16_t>(bufferSize - 1), length);
            std::memcpy(buffer, e->comment, std::min<size_t>(n, len));
            static_cast<char*>(buffer)[n] = '\0';
        }
        return 0;
    }
    case ENTINFO_TIME_DATE: {
        if (lengthOut) *lengthOut = 4;
        auto* b = static_cast<uint8_t*>(buffer);
        std::memcpy(b, &e->dosTime, std::min<uint16_t>(bufferSize, 2));
        if (bufferSize > 2) std::memcpy(b + 2, &e->dosDate, std::min<uint16_t>(static_cast<uint16_t>(bufferSize - 2), 2));
        return 0;
    }
    case ENTINFO_EXTRA: {
        EntryData data;
        if (const int32_t st = EntryDataLocate(slot, e, &data); st != 0) return st;
        length = static_cast<uint16_t>(e->extraLength);
        int32_t status = 0;
        if (bufferSize > 0 && length > 0) status = ReadExtra(slot, e->extraOffset, e->extraLength, buffer, bufferSize);
        if (lengthOut) *lengthOut = length;
        return status;
    }
    case ENTINFO_RECORD: {
        if (lengthOut) *lengthOut = 0;
        if (bufferSize < ENTRY_INFO_FIXED_SIZE + std::strlen(e->path)) return ERR_PARAM;
        EntryInfoBuild(e, buffer);
        return 0;
    }
    default:
        if (lengthOut) *lengthOut = 0;
        return ERR_PARAM;
    }
    if (lengthOut) *lengthOut = length;
    if (bufferSize < length) return ERR_PARAM;
    std::memcpy(buffer, plain, length);
    return 0;
}
