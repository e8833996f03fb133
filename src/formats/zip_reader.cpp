// The ZIP directory: the end record near the end of the file, else a walk over the local
// headers, then the central headers; local headers are checked when data is first needed.
#include "formats/zip_reader.h"

#include <cstring>

#include "base/archive_io.h"
#include "formats/readers.h"
#include "host/memory.h"
#include "host/paths.h"
#include "host/platform.h"

namespace {

constexpr uint32_t SIG_LOCAL = 0x04034B50;
constexpr uint32_t SIG_CENTRAL = 0x02014B50;
constexpr uint32_t SIG_END = 0x06054B50;
constexpr int END_SIZE = 22;
constexpr int END_SEARCH = 600;  // the end record with a comment of up to 578 bytes
constexpr int CENTRAL_REST = 42;
constexpr int LOCAL_SIZE = 30;

struct MethodMap {
    int32_t code;
    uint16_t variant;
};

MethodMap ZipMethod(uint16_t method, uint16_t flags)
{
    const auto optionBits = static_cast<uint16_t>(((flags >> 1) & 1) | (((flags >> 2) & 1) << 1));
    switch (method) {
    case 0: return {MC_STORED, 0};
    case 1: return {MC_SHRINK, 0};
    case 2: case 3: case 4: case 5: return {MC_REDUCE, static_cast<uint16_t>(method - 2)};
    case 6: return {MC_IMPLODE, optionBits};
    case 7: return {MC_TOKENIZE, 0};
    case 8: return {MC_DEFLATE, optionBits};
    default: return {MC_UNSUPPORTED, 0};
    }
}

// Reads `length` bytes into a fresh NUL-terminated block; the shared empty string for 0.
int32_t ReadString(HandleSlot* slot, uint16_t length, char** out)
{
    if (length == 0) {
        *out = g_emptyString;
        return 0;
    }
    auto* s = static_cast<char*>(MemBlockAlloc(length + 1u));
    if (!s) return ERR_MEMORY;
    if (const int32_t st = ReadExact(slot, slot->archive->file, s, length); st != 0) {
        MemBlockFree(s);
        return st;
    }
    *out = s;
    return 0;
}

int32_t ZipReadCentralEntry(HandleSlot* slot, EntryRecord* e)
{
    FileRecord* f = slot->archive->file;
    uint8_t h[CENTRAL_REST];  // the header after its 4-byte signature
    if (const int32_t st = ReadExact(slot, f, h, CENTRAL_REST); st != 0) return st;
    const uint8_t hostSystem = h[1];
    const uint16_t flags = Load16(h + 4);
    const MethodMap m = ZipMethod(Load16(h + 6), flags);
    e->zipFlags = flags;
    e->encrypted = flags & 1;
    e->methodCode = m.code;
    e->methodVariant = m.variant;
    e->dosTime = Load16(h + 8);
    e->dosDate = Load16(h + 10);
    e->crc = Load32(h + 12);
    e->packedSize = static_cast<int32_t>(Load32(h + 16));
    e->unpackedSize = static_cast<int32_t>(Load32(h + 20));
    const uint16_t nameLength = Load16(h + 24);
    const uint16_t extraLength = Load16(h + 26);
    const uint16_t commentLength = Load16(h + 28);
    e->headerDisk = Load16(h + 30);
    e->attributes = hostSystem == 0 ? static_cast<uint16_t>(Load32(h + 34) & 0x37) : 0;
    e->headerOffset = Load32(h + 38);

    // Choice: names of 260 bytes or more do not fit the entry and are refused.
    if (nameLength >= 260) return ERR_FORMAT;
    char name[260];
    if (const int32_t st = ReadExact(slot, f, name, nameLength); st != 0) return st;
    name[nameLength] = '\0';
    if (std::strlen(name) != nameLength) return ERR_FORMAT;  // a NUL inside the name
    for (char* p = name; *p; p = const_cast<char*>(CharNextA(p)))
        if (*p == '/') *p = '\\';
    if (!EntryNameCheck(name)) return ERR_FORMAT;

    char dir[HOST_PATH_MAX];
    PathSplit(name, dir, e->name);
    if (const int32_t st = EntrySetPath(e, dir); st != 0) return st;
    if (const int32_t pos = SkipForward(slot, f, extraLength); pos < 0) return pos;
    return ReadString(slot, commentLength, &e->comment);
}

// First pass: the end record in the last 22 bytes, else in the last 600.
int32_t FindEndRecord(HandleSlot* slot, bool* found, uint32_t* endOffset, uint8_t* record)
{
    FileRecord* f = slot->archive->file;
    *found = false;
    const int32_t size = f->size;
    if (int32_t pos = SeekTo(slot, f, size - END_SIZE, 0); pos < 0) return pos;
    if (const int32_t st = ReadExact(slot, f, record, END_SIZE); st != 0) return st;
    if (Load32(record) == SIG_END) {
        *found = true;
        *endOffset = static_cast<uint32_t>(size - END_SIZE);
        return 0;
    }
    const int32_t from = size < END_SEARCH ? 0 : size - END_SEARCH;
    if (int32_t pos = SeekTo(slot, f, from, 0); pos < 0) return pos;
    uint8_t window[END_SEARCH];
    const auto n = static_cast<uint16_t>(size - from);
    if (const int32_t st = ReadExact(slot, f, window, n); st != 0) return st;
    for (int i = n - END_SIZE; i >= 0; --i) {
        if (Load32(window + i) == SIG_END) {
            std::memcpy(record, window + i, END_SIZE);
            *found = true;
            *endOffset = static_cast<uint32_t>(from + i);
            return 0;
        }
    }
    return 0;
}

int32_t ReadSignature(HandleSlot* slot, uint32_t* sig)
{
    uint8_t b[4];
    if (const int32_t st = ReadExact(slot, slot->archive->file, b, 4); st != 0) return st;
    *sig = Load32(b);
    return 0;
}

// Walks the central headers that start after `sig`, then reads the end record and comment.
int32_t ZipCentralWalk(HandleSlot* slot, uint32_t sig)
{
    ArchiveRecord* a = slot->archive;
    while (sig == SIG_CENTRAL) {
        auto* e = static_cast<EntryRecord*>(MemBlockAlloc(sizeof(EntryRecord)));
        if (!e) return ERR_MEMORY;
        EntryInit(e, 0);
        int32_t st = ZipReadCentralEntry(slot, e);
        if (st == 0) st = EntryAttach(a, e);
        if (st != 0) {
            EntryFree(e);
            return st;
        }
        if (st = ReadSignature(slot, &sig); st != 0) return st;
    }
    if (sig != SIG_END) return ERR_FORMAT;
    uint8_t rest[END_SIZE - 4];
    if (const int32_t st = ReadExact(slot, a->file, rest, sizeof rest); st != 0) return st;
    return ReadString(slot, Load16(rest + 16), &a->comment);
}

}  // namespace

int32_t ZipReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    const int32_t start = FileRecordTell(f);
    a->archiveType = ARCTYPE_ZIP;
    if (!f || f->size < END_SIZE) return ERR_FORMAT;

    uint8_t end[END_SIZE];
    bool found = false;
    uint32_t endOffset = 0;
    if (const int32_t st = FindEndRecord(slot, &found, &endOffset, end); st != 0) return st;
    const uint32_t dirOffset = found ? Load32(end + 16) : 0;
    uint32_t sig = 0;
    bool firstPass = false;
    if (found) {
        const int32_t pos = SeekTo(slot, f, static_cast<int32_t>(dirOffset), 0);
        if (pos == static_cast<int32_t>(dirOffset) && dirOffset <= 0x7FFFFFFF && ReadSignature(slot, &sig) == 0 &&
            (sig == SIG_CENTRAL || sig == SIG_END)) {
            a->currentDisk = Load16(end + 4);
            firstPass = true;
        }
    }
    if (firstPass) {
        const int32_t st = ZipCentralWalk(slot, sig);
        if (st != 0) ArchiveFreeEntries(a);
        return st;
    }

    // Second pass: walk the local headers from the archive's start to the central directory.
    if (const int32_t pos = SeekTo(slot, f, start, 0); pos != start) return pos < 0 ? pos : ERR_FORMAT;
    if (const int32_t st = ReadSignature(slot, &sig); st != 0) return st;
    while (sig == SIG_LOCAL) {
        uint8_t h[LOCAL_SIZE - 4];
        if (const int32_t st = ReadExact(slot, f, h, sizeof h); st != 0) return st;
        const int64_t skip = static_cast<int64_t>(Load16(h + 22)) + Load16(h + 24) + Load32(h + 14);
        if (skip > 0x7FFFFFFF) return ERR_FORMAT;
        if (const int32_t pos = SkipForward(slot, f, static_cast<int32_t>(skip)); pos < 0) return pos;
        if (const int32_t st = ReadSignature(slot, &sig); st != 0) return st;
    }
    if (sig != SIG_CENTRAL && sig != SIG_END) return ERR_FORMAT;
    if (static_cast<uint32_t>(FileRecordTell(f)) == dirOffset) return ERR_FORMAT;
    const int32_t st = ZipCentralWalk(slot, sig);
    if (st != 0) ArchiveFreeEntries(a);
    return st;
}

int32_t ZipCheckLocalHeader(HandleSlot* slot, EntryRecord* e)
{
    ArchiveRecord* a = slot->archive;
    if (a->archiveType != ARCTYPE_ZIP) {
        e->headerChecked = 1;
        return 0;
    }
    FileRecord* f = a->file;
    const auto at = static_cast<int32_t>(e->headerOffset);
    if (e->headerOffset > 0x7FFFFFFF) return ERR_FORMAT;
    if (const int32_t pos = SeekTo(slot, f, at, 0); pos != at) return pos < 0 ? pos : ERR_FORMAT;
    uint8_t h[LOCAL_SIZE];
    if (const int32_t st = ReadExact(slot, f, h, LOCAL_SIZE); st != 0) return st;
    if (Load32(h) != SIG_LOCAL || Load32(h + 14) != e->crc || Load32(h + 18) != static_cast<uint32_t>(e->packedSize) ||
        Load32(h + 22) != static_cast<uint32_t>(e->unpackedSize))
        return ERR_FORMAT;
    const int32_t extraAt = SkipForward(slot, f, Load16(h + 26));
    if (extraAt < 0) return extraAt;
    const uint16_t extraLength = Load16(h + 28);
    const int32_t dataAt = SkipForward(slot, f, extraLength);
    if (dataAt < 0) return dataAt;
    e->extraOffset = static_cast<uint32_t>(extraAt);
    e->extraLength = extraLength;
    e->dataOffset = static_cast<uint32_t>(dataAt);
    e->dataDisk = a->currentDisk;
    e->headerChecked = 1;
    return 0;
}
