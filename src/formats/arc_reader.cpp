// The ARC and PAK directory: a chain of 29-byte entry headers closed by an end marker,
// then, for PAK, extended records with comments, paths and extra data. Under the extended
// rules a damaged region where a header should be is passed over: the reader looks for the
// next plausible header and goes on from there.
#include <cstring>

#include "base/archive_io.h"
#include "formats/readers.h"
#include "host/memory.h"
#include "host/paths.h"
#include "host/platform.h"

namespace {

constexpr uint8_t ARC_MARKER = 0x1A;
constexpr uint8_t PAK_MARKER = 0xFE;

// Entry header: 29 bytes, then the compressed data; marker and method are read first.
constexpr int ARC_HEAD = 2;  // marker, method
constexpr int ARC_NAME = 2;
constexpr int ARC_NAME_SIZE = 13;
constexpr int ARC_PACKED_SIZE = 15;
constexpr int ARC_DATE = 19;
constexpr int ARC_TIME = 21;
constexpr int ARC_CRC = 23;
constexpr int ARC_UNPACKED_SIZE = 25;
constexpr int ARC_SIZE = 29;

// PAK extended record: 8 bytes, then the data; marker and type are read first.
constexpr int PAK_HEAD = 2;  // marker, type
constexpr int PAK_ENTRY_NUMBER = 2;
constexpr int PAK_LENGTH = 4;
constexpr int PAK_SIZE = 8;

// Looking for the next header after damage (extended rules).
constexpr uint8_t RESYNC_METHOD_MAX = 11;  // ARC methods 1 to 9, PAK's 10 and 11
constexpr int RESYNC_BLOCK = 0x1000;

struct MethodMap {
    int32_t code;
    uint16_t variant;
};

MethodMap ArcMethod(uint8_t method)
{
    switch (method) {
    case 2: return {MC_STORED, 0};
    case 3: return {MC_PACK, 0};
    case 4: return {MC_SQUEEZE, 0};
    case 5: case 6: case 7: case 8: return {MC_CRUNCH, static_cast<uint16_t>(method - 5)};
    case 9: return {MC_SQUASH, 0};
    case 10: return {MC_CRUSH, 0};
    default: return {MC_UNSUPPORTED, 0};
    }
}

int32_t ArcReadHeader(HandleSlot* slot, EntryRecord* e, uint8_t method)
{
    FileRecord* f = slot->archive->file;
    uint8_t h[ARC_SIZE] = {ARC_MARKER, method};
    if (const int32_t st = ReadExact(slot, f, h + ARC_HEAD, ARC_SIZE - ARC_HEAD); st != 0) return st;
    std::memcpy(e->name, h + ARC_NAME, ARC_NAME_SIZE);
    e->name[ARC_NAME_SIZE] = '\0';
    e->packedSize = static_cast<int32_t>(Load32(h + ARC_PACKED_SIZE));
    e->dosDate = Load16(h + ARC_DATE);
    e->dosTime = Load16(h + ARC_TIME);
    e->crc = Load16(h + ARC_CRC);
    e->unpackedSize = static_cast<int32_t>(Load32(h + ARC_UNPACKED_SIZE));
    const MethodMap m = ArcMethod(method);
    e->methodCode = m.code;
    e->methodVariant = m.variant;
    const int32_t at = FileRecordTell(f);
    if (at < 0) return at;
    e->dataOffset = static_cast<uint32_t>(at);
    e->headerOffset = e->dataOffset - ARC_SIZE;
    if (!ReaderNameFits(e->name)) return ERR_FORMAT;
    if (e->packedSize < 0) return ERR_FORMAT;
    const int32_t pos = SkipForward(slot, f, e->packedSize);
    return pos > 0 ? 0 : (pos < 0 ? pos : ERR_FORMAT);
}

// Replaces a string field with the record's text.
int32_t ReadText(HandleSlot* slot, uint32_t length, char** field)
{
    char* text = g_emptyString;
    if (length > 0) {
        text = static_cast<char*>(MemBlockAlloc(length + 2));  // room for a closing separator
        if (!text) return ERR_MEMORY;
        if (const int32_t st = ReadExact(slot, slot->archive->file, text, static_cast<uint16_t>(length)); st != 0) {
            MemBlockFree(text);
            return st;
        }
    }
    StringFree(*field);
    *field = text;
    return 0;
}

int32_t PakReadExtendedRecord(HandleSlot* slot, uint8_t type)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    uint8_t h[PAK_SIZE] = {PAK_MARKER, type};
    if (const int32_t st = ReadExact(slot, f, h + PAK_HEAD, PAK_SIZE - PAK_HEAD); st != 0) return st;
    const uint16_t number = Load16(h + PAK_ENTRY_NUMBER);
    const uint32_t length = Load32(h + PAK_LENGTH);
    if (number > a->entryCount) return ERR_FORMAT;
    const int32_t start = FileRecordTell(f);
    if (start < 0) return start;
    const int64_t endAt = static_cast<int64_t>(start) + length;
    if (endAt > 0x7FFFFFFF) return ERR_FORMAT;
    EntryRecord* e = number > 0 ? a->entries[number - 1] : nullptr;
    if (type == 1) {
        // Choice: a comment longer than a 16-bit count can read is refused.
        if (length > 65535) return ERR_FORMAT;
        if (const int32_t st = ReadText(slot, length, e ? &e->comment : &a->comment); st != 0) return st;
    } else if (type == 2) {
        if (!e || length > 256) return ERR_FORMAT;
        if (const int32_t st = ReadText(slot, length, &e->path); st != 0) return st;
        if (e->path[0] && std::strlen(e->path) != length) return ERR_FORMAT;  // a NUL inside the path
        // A path without its closing separator would run into the name.
        if (e->path[0]) PathAddBackslash(e->path, length + 2);
    } else if (type == 5) {
        if (e) {
            e->extraOffset = static_cast<uint32_t>(start);
            e->extraLength = length;
        } else {
            a->extraOffset = static_cast<uint32_t>(start);
            a->extraLength = length;
        }
    }
    const int32_t pos = SeekTo(slot, f, static_cast<int32_t>(endAt), 0);
    return pos == endAt ? 0 : (pos < 0 ? pos : ERR_FORMAT);
}

// Whether the 29 bytes at `h` (file offset `at`) can be an entry header: the marker, a
// method byte, a name of printable characters closed by a NUL within its 13 bytes, and data
// that fits the file.
bool ArcHeaderPlausible(const uint8_t* h, int64_t at, int32_t fileSize)
{
    if (h[0] != ARC_MARKER || h[1] == 0 || h[1] > RESYNC_METHOD_MAX) return false;
    const uint8_t* name = h + ARC_NAME;
    int n = 0;
    while (n < ARC_NAME_SIZE && name[n] != 0) {
        if (name[n] <= 0x20 || name[n] >= 0x7F) return false;
        ++n;
    }
    if (n == 0 || n == ARC_NAME_SIZE) return false;
    return at + ARC_SIZE + static_cast<int64_t>(Load32(h + ARC_PACKED_SIZE)) <= fileSize;
}

// The first header of an archive read by the extended rules: a method byte of ARC or PAK, a
// name closed by a NUL within its 13 bytes whose bytes are printable (code page 437 letters
// above 0x7F included), and data that fits the file.
bool ArcFirstHeaderHolds(const uint8_t* h, int64_t at, int32_t fileSize)
{
    if (h[1] == 0 || h[1] > RESYNC_METHOD_MAX) return false;
    int n = 0;
    while (n < ARC_NAME_SIZE && h[ARC_NAME + n] != 0) {
        const uint8_t c = h[ARC_NAME + n];
        if (c <= 0x20 || c == 0x7F) return false;
        ++n;
    }
    if (n == 0 || n == ARC_NAME_SIZE) return false;
    return at + ARC_SIZE + static_cast<int64_t>(Load32(h + ARC_PACKED_SIZE)) <= fileSize;
}

// The offset of the first plausible header in [from, to), or -1.
int32_t ArcResync(HandleSlot* slot, int32_t from, int32_t to)
{
    FileRecord* f = slot->archive->file;
    uint8_t block[RESYNC_BLOCK];
    for (int32_t pos = from; pos < to;) {
        if (SeekTo(slot, f, pos, 0) != pos) return -1;
        const int32_t got = ReadSome(slot, f, block, RESYNC_BLOCK);
        if (got < ARC_SIZE) return -1;
        for (int32_t i = 0; i + ARC_SIZE <= got && pos + i < to; ++i)
            if (ArcHeaderPlausible(block + i, static_cast<int64_t>(pos) + i, f->size)) return pos + i;
        pos += got - ARC_SIZE + 1;
    }
    return -1;
}

}  // namespace

int32_t ArcReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    a->archiveType = ARCTYPE_PAK;
    uint8_t mm[ARC_HEAD];
    int32_t at = FileRecordTell(f);  // where the marker just read lies
    int32_t status = ReadExact(slot, f, mm, ARC_HEAD);
    // Under the extended rules a first header must hold (a file that merely starts with the
    // marker is no archive): a known method, a printable name, data within the file.
    if (a->extended && status == 0 && mm[0] == ARC_MARKER && mm[1] != 0 && at >= 0) {
        uint8_t h[ARC_SIZE] = {mm[0], mm[1]};
        if (const int32_t st = ReadExact(slot, f, h + ARC_HEAD, ARC_SIZE - ARC_HEAD); st != 0 && st != ERR_FORMAT)
            return st;
        if (!ArcFirstHeaderHolds(h, at, f->size)) return ERR_FORMAT;
        if (SeekTo(slot, f, at + ARC_HEAD, 0) != at + ARC_HEAD) return ERR_FORMAT;
    }
    int32_t lastData = -1;           // the data of the last header read
    bool resynced = false, ended = false;
    for (;;) {
        if (status == 0 && mm[0] == ARC_MARKER && mm[1] != 0) {
            auto* e = static_cast<EntryRecord*>(MemBlockAlloc(sizeof(EntryRecord)));
            if (!e) {
                status = ERR_MEMORY;
                break;
            }
            EntryInit(e, 1);
            status = ArcReadHeader(slot, e, mm[1]);
            if (status == 0) status = EntryAttach(a, e);
            if (status == 0) {
                lastData = static_cast<int32_t>(e->dataOffset);
                at = FileRecordTell(f);
                status = ReadExact(slot, f, mm, 2);
                continue;
            }
            EntryFree(e);
            if (status != ERR_FORMAT || !a->extended) break;
        } else if (status == 0 && mm[0] == ARC_MARKER) {
            break;  // the end marker
        } else if (!a->extended || (status != 0 && status != ERR_FORMAT) || at < 0) {
            break;
        }
        // A damaged region: the next plausible header after it; failing that, once, one
        // inside the last entry's data (its stored size may be what was damaged).
        int32_t next = ArcResync(slot, at + 1, f->size);
        if (next < 0 && !resynced && lastData >= 0 && lastData < at) next = ArcResync(slot, lastData, at);
        resynced = true;
        if (next < 0 || SeekTo(slot, f, next, 0) != next) {
            ended = true;  // nothing more to read: the entries found so far make the archive
            status = 0;
            break;
        }
        at = next;
        status = ReadExact(slot, f, mm, ARC_HEAD);
    }
    if (ended) {
        if (a->entryCount == 0) status = ERR_FORMAT;
        else a->archiveType = ARCTYPE_ARC;
    } else if (status == 0 && mm[0] != ARC_MARKER) {
        status = ERR_FORMAT;
    } else if (status == 0) {
        const int32_t got = FileRecordRead(f, mm, 2, slot->ioContext1, slot->ioContext2);
        if (got < 0) {
            status = got;
        } else if (got < 2 || mm[0] != PAK_MARKER) {
            a->archiveType = ARCTYPE_ARC;
        } else {
            while (status == 0 && mm[0] == PAK_MARKER && mm[1] != 0) {
                status = PakReadExtendedRecord(slot, mm[1]);
                if (status == 0) status = ReadExact(slot, f, mm, 2);
            }
            if (status == 0 && mm[0] != PAK_MARKER) status = ERR_FORMAT;
        }
    }
    if (status != 0) {
        ArchiveFreeEntries(a);
        StringFree(a->comment);
        a->comment = g_emptyString;
        a->extraOffset = a->extraLength = 0;
    }
    return status;
}
