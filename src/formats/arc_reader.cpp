// The ARC and PAK directory: a chain of entry headers closed by an end marker, then, for
// PAK, extended records with comments, paths and extra data. Whatever stops being a readable
// header after good entries ends the listing with them; under the extended rules a damaged
// region where a header should be is passed over instead: the reader looks for the next
// plausible header and goes on from there.
#include <algorithm>
#include <cstdio>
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
// The oldest archives' method 1: a 25-byte header without the unpacked size, stored data.
constexpr uint8_t ARC_OLD_STORED = 1;
constexpr int ARC_OLD_SIZE = 25;

// PAK extended record: 8 bytes, then the data; marker and type are read first.
constexpr int PAK_HEAD = 2;  // marker, type
constexpr int PAK_ENTRY_NUMBER = 2;
constexpr int PAK_LENGTH = 4;
constexpr int PAK_SIZE = 8;

constexpr uint8_t ARC_METHOD_MAX = 11;  // ARC methods 1 to 9, PAK's 10 and 11
constexpr int SCAN_BLOCK = 0x1000;      // resync and padding scans read this much at a time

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

// Method 1 has its short header only where the extended rules read it as stored data.
int ArcHeaderSize(uint8_t method, bool extended) { return extended && method == ARC_OLD_STORED ? ARC_OLD_SIZE : ARC_SIZE; }

// The entries the running reader attached: those before partFirst belong to archives read
// earlier in the same file.
uint16_t OwnFirst(const ArchiveRecord* a) { return std::min(a->partFirst, a->entryCount); }
uint16_t OwnCount(const ArchiveRecord* a) { return static_cast<uint16_t>(a->entryCount - OwnFirst(a)); }

// A stored name that looks like one: printable characters closed by a NUL within its 13 bytes.
bool ArcNamePlausible(const uint8_t* name)
{
    int n = 0;
    while (n < ARC_NAME_SIZE && name[n] != 0) {
        if (name[n] <= 0x20 || name[n] >= 0x7F) return false;
        ++n;
    }
    return n > 0 && n < ARC_NAME_SIZE;
}

// An LHA header of 26 bytes starts with 0x1A; its method id ("-lh5-") then stands where an
// ARC name would.
bool LhaMethodIdAt(const uint8_t* name) { return name[0] == '-' && name[4] == '-'; }

// Whether a header whose data the file cannot hold is an entry cut short rather than bytes
// that happen to start with the marker (0x1A padding, or another format's header).
bool ArcCutShortPlausible(const uint8_t* h)
{
    return h[1] >= 1 && h[1] <= ARC_METHOD_MAX && ArcNamePlausible(h + ARC_NAME) && !LhaMethodIdAt(h + ARC_NAME);
}

// Reads the header whose marker and method have been read into a fresh entry (the archive's
// `number`th, from 1) and skips its data. ERR_FORMAT when the bytes are no entry header;
// *cutShort when its data runs past the end of the file, which leaves the position after
// the header.
int32_t ArcReadHeader(HandleSlot* slot, EntryRecord* e, uint8_t method, uint16_t number, bool* cutShort)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    const int size = ArcHeaderSize(method, a->extended != 0);
    uint8_t h[ARC_SIZE] = {ARC_MARKER, method};
    if (const int32_t st = ReadExact(f, h + ARC_HEAD, static_cast<uint16_t>(size - ARC_HEAD)); st != 0) return st;
    std::memcpy(e->name, h + ARC_NAME, ARC_NAME_SIZE);
    e->name[ARC_NAME_SIZE] = '\0';
    e->packedSize = static_cast<int32_t>(Load32(h + ARC_PACKED_SIZE));
    e->dosDate = Load16(h + ARC_DATE);
    e->dosTime = Load16(h + ARC_TIME);
    e->crc = Load16(h + ARC_CRC);
    const bool old = size == ARC_OLD_SIZE;
    e->unpackedSize = old ? e->packedSize : static_cast<int32_t>(Load32(h + ARC_UNPACKED_SIZE));
    const MethodMap m = old ? MethodMap{MC_STORED, 0} : ArcMethod(method);
    e->methodCode = m.code;
    e->methodVariant = m.variant;
    const int32_t at = FileRecordTell(f);
    if (at < 0) return at;
    e->dataOffset = static_cast<uint32_t>(at);
    e->headerOffset = e->dataOffset - static_cast<uint32_t>(size);
    // Choice: under the extended rules an entry without a name is listed under a made-up one.
    if (e->name[0] == '\0' && a->extended) std::snprintf(e->name, sizeof e->name, "NONAME.%03u", number);
    if (!ReaderNameFits(e->name)) return ERR_FORMAT;
    // Choice: a size of 2 GB or more is no entry of a file with 32-bit offsets.
    if (e->packedSize < 0) return ERR_FORMAT;
    if (static_cast<int64_t>(at) + e->packedSize > f->size) {
        if (!ArcCutShortPlausible(h)) return ERR_FORMAT;
        *cutShort = true;
        return 0;
    }
    const int32_t pos = SkipForward(f, e->packedSize);
    return pos > 0 ? 0 : (pos < 0 ? pos : ERR_FORMAT);
}

void TextReplace(char** field, char* text)
{
    StringFree(*field);
    *field = text;
}

// Reads one extended record whose marker and type have been read. Entry numbers count the
// entries of this archive. Archive-level records apply to the first archive in the file
// only: the archive's comment and extra data are that archive's.
int32_t PakReadExtendedRecord(HandleSlot* slot, uint8_t type)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    uint8_t h[PAK_SIZE] = {PAK_MARKER, type};
    if (const int32_t st = ReadExact(f, h + PAK_HEAD, PAK_SIZE - PAK_HEAD); st != 0) return st;
    const uint16_t number = Load16(h + PAK_ENTRY_NUMBER);
    const uint32_t length = Load32(h + PAK_LENGTH);
    if (number > OwnCount(a)) return ERR_FORMAT;
    const int32_t start = FileRecordTell(f);
    if (start < 0) return start;
    const int64_t endAt = static_cast<int64_t>(start) + length;
    if (endAt > 0x7FFFFFFF) return ERR_FORMAT;
    EntryRecord* e = number > 0 ? a->entries[OwnFirst(a) + number - 1] : nullptr;
    const bool forArchive = !e && a->partCount == 0;
    if (type == 1 && (e || forArchive)) {
        // Choice: a comment longer than a 16-bit count can read is refused.
        if (length > 65535) return ERR_FORMAT;
        char* text;
        if (const int32_t st = ReadString(f, static_cast<uint16_t>(length), 0, &text); st != 0) return st;
        TextReplace(e ? &e->comment : &a->comment, text);
    } else if (type == 2) {
        if (!e || length > 256) return ERR_FORMAT;
        char* text;
        // One byte to spare: the path may get its closing separator.
        if (const int32_t st = ReadString(f, static_cast<uint16_t>(length), 1, &text); st != 0) return st;
        if (text[0] && std::strlen(text) != length) {  // a NUL inside the path
            StringFree(text);
            return ERR_FORMAT;
        }
        // A path without its closing separator would run into the name.
        if (text[0]) PathAddBackslash(text, length + 2);
        TextReplace(&e->path, text);
    } else if (type == 5 && (e || forArchive)) {
        if (e) {
            e->extraOffset = static_cast<uint32_t>(start);
            e->extraLength = length;
        } else {
            a->extraOffset = static_cast<uint32_t>(start);
            a->extraLength = length;
        }
    }
    const int32_t pos = SeekTo(f, static_cast<int32_t>(endAt), 0);
    return pos == endAt ? 0 : (pos < 0 ? pos : ERR_FORMAT);
}

// Whether the header at `h` (file offset `at`) can be an entry header: the marker, a method
// byte, a name of printable characters closed by a NUL within its 13 bytes, and data that
// fits the file.
bool ArcHeaderPlausible(const uint8_t* h, int64_t at, int32_t fileSize)
{
    if (h[0] != ARC_MARKER || h[1] == 0 || h[1] > ARC_METHOD_MAX) return false;
    if (!ArcNamePlausible(h + ARC_NAME)) return false;
    return at + ArcHeaderSize(h[1], true) + static_cast<int64_t>(Load32(h + ARC_PACKED_SIZE)) <= fileSize;
}

// The first header of an archive read by the extended rules: a method byte of ARC or PAK
// and a name closed by a NUL within its 13 bytes whose bytes are printable (code page 437
// letters above 0x7F included). A name that starts with its NUL says nothing, so then the
// data must also fit the file; a named header whose data runs past the end is an entry cut
// short, which the listing reports.
bool ArcFirstHeaderHolds(const uint8_t* h, int64_t at, int32_t fileSize)
{
    if (h[1] == 0 || h[1] > ARC_METHOD_MAX) return false;
    int n = 0;
    while (n < ARC_NAME_SIZE && h[ARC_NAME + n] != 0) {
        const uint8_t c = h[ARC_NAME + n];
        if (c <= 0x20 || c == 0x7F) return false;
        ++n;
    }
    if (n == ARC_NAME_SIZE) return false;
    return n > 0 || at + ARC_SIZE + static_cast<int64_t>(Load32(h + ARC_PACKED_SIZE)) <= fileSize;
}

// The offset of the first plausible header in [from, to), or -1.
int32_t ArcResync(HandleSlot* slot, int32_t from, int32_t to)
{
    FileRecord* f = slot->archive->file;
    uint8_t block[SCAN_BLOCK];
    for (int32_t pos = from; pos < to;) {
        if (SeekTo(f, pos, 0) != pos) return -1;
        const int32_t got = ReadSome(f, block, SCAN_BLOCK);
        if (got < ARC_SIZE) return -1;
        for (int32_t i = 0; i + ARC_SIZE <= got && pos + i < to; ++i)
            if (ArcHeaderPlausible(block + i, static_cast<int64_t>(pos) + i, f->size)) return pos + i;
        pos += got - ARC_SIZE + 1;
    }
    return -1;
}

// Whether everything from `from` to the end of the file is padding: runs of 0x1A or NUL, as
// archivers and transfers leave to fill a record. 1 or 0, or the file layer's status.
int32_t ArcPaddingToTheEnd(HandleSlot* slot, int32_t from)
{
    FileRecord* f = slot->archive->file;
    if (from >= f->size) return 1;
    if (const int32_t st = SeekExact(f, from); st != 0) return st;
    uint8_t block[SCAN_BLOCK];
    for (int32_t left = f->size - from; left > 0;) {
        const int32_t got = ReadSome(f, block, static_cast<uint16_t>(std::min(left, SCAN_BLOCK)));
        if (got < 0) return got;
        if (got == 0) return 1;  // the file is shorter than its record said
        for (int32_t i = 0; i < got; ++i)
            if (block[i] != ARC_MARKER && block[i] != 0) return 0;
        left -= got;
    }
    return 1;
}

}  // namespace

namespace {

enum class ArcClose {
    Marker,  // the end marker was read
    Broken,  // what follows the last entry is no readable header
    Failed,  // a failure that no entry outlives: memory, the file layer
};

// Reads the extended records after the end marker, the marker and type of the first one
// already in `mm`. A record that fails ends the block; the records before it stay. *end
// moves past every record read whole and the block's close. 0, or a failure that no entry
// outlives.
int32_t PakReadBlock(HandleSlot* slot, uint8_t* mm, int32_t* end)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    bool whole = false;  // at least one record read whole, or the block closed
    int32_t status = 0;
    while (mm[0] == PAK_MARKER && mm[1] != 0) {
        status = PakReadExtendedRecord(slot, mm[1]);
        if (status == 0) {
            whole = true;
            *end = FileRecordTell(f);
            if (*end < 0) return *end;
            status = ReadExact(f, mm, PAK_HEAD);
        }
        if (status != 0) break;
    }
    if (status == 0 && mm[0] == PAK_MARKER) {
        whole = true;
        *end += PAK_HEAD;
    } else if (status != 0 && status != ERR_FORMAT) {
        return status;
    }
    // Choice: a block that fails before its first record is read whole is not taken as
    // PAK's; the bytes after the end marker are then simply something else.
    if (!whole) a->archiveType = ARCTYPE_ARC;
    return 0;
}

}  // namespace

int32_t ArcReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    const bool firstInFile = a->partCount == 0;
    a->archiveType = ARCTYPE_PAK;
    uint8_t mm[ARC_HEAD];
    int32_t at = FileRecordTell(f);  // where the marker about to be read lies
    int32_t end = at;                // just past the archive's last byte read so far
    int32_t lastData = -1;           // the data of the last header read
    bool resynced = false;
    int32_t status = at < 0 ? at : ReadExact(f, mm, ARC_HEAD);
    // Under the extended rules a first header must hold (a file that merely starts with the
    // marker is no archive): a known method, a printable name, data within the file.
    if (a->extended && status == 0 && mm[0] == ARC_MARKER && mm[1] != 0) {
        uint8_t h[ARC_SIZE] = {mm[0], mm[1]};
        if (const int32_t st = ReadExact(f, h + ARC_HEAD, ARC_SIZE - ARC_HEAD); st != 0 && st != ERR_FORMAT)
            return st;
        if (!ArcFirstHeaderHolds(h, at, f->size)) return ERR_FORMAT;
        if (const int32_t st = SeekExact(f, at + ARC_HEAD); st != 0) return st;
    }
    ArcClose how = ArcClose::Broken;
    for (;;) {
        if (status != 0 && status != ERR_FORMAT) {
            how = ArcClose::Failed;
            break;
        }
        if (status == 0 && mm[0] == ARC_MARKER && mm[1] == 0) {
            how = ArcClose::Marker;
            end = at + ARC_HEAD;
            break;
        }
        int32_t from = at + 1;  // where a resync would start looking
        if (status == 0 && mm[0] == ARC_MARKER) {
            auto* e = static_cast<EntryRecord*>(MemBlockAlloc(sizeof(EntryRecord)));
            if (!e) {
                status = ERR_MEMORY;
                continue;
            }
            EntryInit(e, 1);
            bool cutShort = false;
            status = ArcReadHeader(slot, e, mm[1], static_cast<uint16_t>(OwnCount(a) + 1), &cutShort);
            if (status == 0) status = EntryAttach(a, &e);
            if (status != 0) {
                EntryFree(e);
                continue;
            }
            lastData = static_cast<int32_t>(e->dataOffset);
            if (!cutShort) {
                at = end = FileRecordTell(f);
                status = at < 0 ? at : ReadExact(f, mm, ARC_HEAD);
                continue;
            }
            // Its data runs to the end of the file and past it: the listing ends with it,
            // unless the extended rules find a header inside what its size claims.
            end = f->size;
            if (!a->extended) break;
            from = lastData;
        }
        if (!a->extended || at < 0) break;
        // A damaged region: the next plausible header after it; failing that, once, one
        // inside the last entry's data (its stored size may be what was damaged).
        int32_t next = ArcResync(slot, from, f->size);
        if (next < 0 && !resynced && lastData >= 0 && lastData < at) next = ArcResync(slot, lastData, at);
        resynced = true;
        if (next < 0 || SeekTo(f, next, 0) != next) break;
        at = next;
        status = ReadExact(f, mm, ARC_HEAD);
    }

    if (how == ArcClose::Broken) {
        // The entries read so far make the archive; without any, this is no ARC archive.
        status = OwnCount(a) > 0 ? 0 : ERR_FORMAT;
        if (status == 0) a->archiveType = ARCTYPE_ARC;
    } else if (how == ArcClose::Marker) {
        const int32_t got = FileRecordRead(f, mm, ARC_HEAD);
        status = 0;
        if (got < 0) status = got;
        else if (got < ARC_HEAD || mm[0] != PAK_MARKER) a->archiveType = ARCTYPE_ARC;
        else status = PakReadBlock(slot, mm, &end);
    }
    // An empty archive is one only when nothing but padding follows it: two bytes 0x1A, 0
    // in front of another archive are no archive of their own.
    int32_t paddingOnly = -1;
    if (status == 0 && (OwnCount(a) == 0 || a->extended)) {
        paddingOnly = ArcPaddingToTheEnd(slot, end);
        if (paddingOnly < 0) status = paddingOnly;
        else if (paddingOnly == 0 && OwnCount(a) == 0) status = ERR_NO_ENTRIES;
    }
    if (status == 0 && a->extended) a->archiveEnd = static_cast<uint32_t>(paddingOnly == 1 ? f->size : end);
    if (status != 0) {
        ArchiveFreeEntries(a);
        if (firstInFile) {
            StringFree(a->comment);
            a->comment = g_emptyString;
            a->extraOffset = a->extraLength = 0;
        }
    }
    return status;
}
