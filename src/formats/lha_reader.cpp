// The LHA directory: level-0 and level-1 headers one after the other; the first header
// that does not look like one ends the directory.
#include <cstring>

#include "base/archive_io.h"
#include "formats/readers.h"
#include "host/memory.h"
#include "host/paths.h"
#include "host/platform.h"

namespace {

constexpr int LHA_BASE = 22;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int32_t LhaReadHeader(HandleSlot* slot, EntryRecord* e, bool* end)
{
    FileRecord* f = slot->archive->file;
    *end = false;
    const int32_t at = FileRecordTell(f);
    if (at < 0) return at;
    e->headerOffset = static_cast<uint32_t>(at);
    uint8_t h[256 + 2];  // the header size byte counts from offset 2: at most 255 + 2 bytes
    const int32_t got = FileRecordRead(f, h, LHA_BASE, slot->ioContext1, slot->ioContext2);
    if (got < 0) return got;
    if (got < LHA_BASE) {
        *end = true;
        return 0;
    }
    const uint8_t headerSize = h[0];
    const uint8_t level = h[20];
    const uint8_t n = h[21];
    const int minimum = level == 0 ? n + 22 : n + 25;
    if (level > 1 || headerSize < minimum || Lower(static_cast<char>(h[2])) != '-' ||
        Lower(static_cast<char>(h[3])) != 'l' || Lower(static_cast<char>(h[4])) != 'h' || h[6] != '-' ||
        h[5] < '0' || h[5] > '9') {
        *end = true;
        return 0;
    }
    if ((level == 0 && headerSize > minimum + 6) || (level == 1 && headerSize != minimum)) return ERR_FORMAT;
    if (const int32_t st = ReadExact(slot, f, h + LHA_BASE, static_cast<uint16_t>(headerSize - 20)); st != 0) return st;
    uint8_t sum = 0;
    for (int i = 2; i < headerSize + 2; ++i) sum = static_cast<uint8_t>(sum + h[i]);
    if (sum != h[1]) {
        *end = true;
        return 0;
    }
    e->crc = Load16(h + 22 + n);
    char name[256];
    std::memcpy(name, h + 22, n);
    name[n] = '\0';
    if (!EntryNameCheck(name) || std::strlen(name) != n) return ERR_FORMAT;
    char dir[HOST_PATH_MAX];
    PathSplit(name, dir, e->name);

    int64_t packed = Load32(h + 7);
    uint8_t attribute = h[19];
    if (level == 1) {
        uint16_t next = Load16(h + 25 + n);
        while (next != 0) {
            packed -= next;
            if (next <= 3) return ERR_FORMAT;
            uint8_t type;
            if (const int32_t st = ReadExact(slot, f, &type, 1); st != 0) return st;
            const uint16_t length = static_cast<uint16_t>(next - 3);
            if (type == 2) {
                if (length >= 256) return ERR_FORMAT;
                char d[260];
                if (const int32_t st = ReadExact(slot, f, d, length); st != 0) return st;
                d[length] = '\0';
                if (std::strlen(d) != length) return ERR_FORMAT;
                for (char* p = d; *p; p = const_cast<char*>(CharNextA(p)))
                    if (static_cast<uint8_t>(*p) == 0xFF) *p = '\\';
                if (!PathCheckSyntax(d)) return ERR_FORMAT;
                // A last component without its closing separator still names a directory.
                if (!PathAddBackslash(d, sizeof d)) return ERR_FORMAT;
                std::memcpy(dir, d, std::strlen(d) + 1);
            } else if (type == 0x40) {
                if (length != 2) return ERR_FORMAT;
                uint8_t attr[2];
                if (const int32_t st = ReadExact(slot, f, attr, 2); st != 0) return st;
                attribute = attr[0];
            } else {
                if (const int32_t pos = SkipForward(slot, f, length); pos <= 0) return pos < 0 ? pos : ERR_FORMAT;
            }
            uint8_t b[2];
            if (const int32_t st = ReadExact(slot, f, b, 2); st != 0) return st;
            next = Load16(b);
        }
    }
    if (packed < 0) return ERR_FORMAT;  // extended headers larger than the stored size
    e->unpackedSize = static_cast<int32_t>(Load32(h + 11));
    e->packedSize = static_cast<int32_t>(packed);
    e->dosTime = Load16(h + 15);
    e->dosDate = Load16(h + 17);
    e->attributes = attribute;
    e->methodVariant = static_cast<uint16_t>(h[5] - '0');
    e->methodCode = e->methodVariant == 0 ? MC_STORED : MC_LHA;
    const int32_t dataAt = FileRecordTell(f);
    if (dataAt < 0) return dataAt;
    e->dataOffset = static_cast<uint32_t>(dataAt);
    if (const int32_t st = EntrySetPath(e, dir); st != 0) return st;
    const int32_t pos = SkipForward(slot, f, e->packedSize);
    return pos > 0 ? 0 : (pos < 0 ? pos : ERR_FORMAT);
}

}  // namespace

int32_t LhaReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    a->archiveType = ARCTYPE_LHA;
    if (!a->file || a->file->size == 0) return 0;
    int32_t status = 0;
    int32_t endAt = 0;
    for (;;) {
        auto* e = static_cast<EntryRecord*>(MemBlockAlloc(sizeof(EntryRecord)));
        if (!e) {
            status = ERR_MEMORY;
            break;
        }
        endAt = FileRecordTell(a->file);
        EntryInit(e, 1);
        bool end = false;
        status = LhaReadHeader(slot, e, &end);
        if (status != 0 || end) {
            EntryFree(e);
            break;
        }
        if ((status = EntryAttach(a, e)) != 0) {
            EntryFree(e);
            break;
        }
    }
    if (status == 0) {
        if (a->entryCount == 0) status = ERR_NO_ENTRIES;
        else if (const int32_t pos = SeekTo(slot, a->file, endAt, 0); pos != endAt) status = pos < 0 ? pos : ERR_FORMAT;
    }
    if (status != 0) ArchiveFreeEntries(a);
    return status;
}
