// The ZIP directory: the end record near the end of the file, else a walk over the local
// headers, then the central headers; local headers are checked when data is first needed.
// Under the extended rules the local headers are also walked from the archive's start and
// every one that no central header names is listed after the central entries, and names
// the entry cannot hold are replaced, so that no payload a streaming reader finds is left out.
// Under the extended rules a directory that is not where the end record says is looked for
// just before the end record, and its offsets corrected by the distance (an archive behind
// a prefix, written with offsets that count from its own start); and a local header with
// flag bit 3 may leave CRC and sizes zero, the data descriptor after the data giving them.
#include "formats/zip_reader.h"

#include <algorithm>
#include <cstdio>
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
constexpr int SIG_SIZE = 4;
constexpr uint32_t END_WINDOW = 22 + 0xFFFF;  // the end record with the longest comment

// End of central directory record: 22 bytes, then the archive comment.
constexpr int END_DISK = 4;
constexpr int END_DIR_SIZE = 12;
constexpr int END_DIR_OFFSET = 16;
constexpr int END_COMMENT_LENGTH = 20;
constexpr int END_SIZE = 22;

// Central directory file header: 46 bytes, then name, extra field and comment.
constexpr int CEN_HOST_SYSTEM = 5;
constexpr int CEN_FLAGS = 8;
constexpr int CEN_METHOD = 10;
constexpr int CEN_TIME = 12;
constexpr int CEN_DATE = 14;
constexpr int CEN_CRC = 16;
constexpr int CEN_PACKED_SIZE = 20;
constexpr int CEN_UNPACKED_SIZE = 24;
constexpr int CEN_NAME_LENGTH = 28;
constexpr int CEN_EXTRA_LENGTH = 30;
constexpr int CEN_COMMENT_LENGTH = 32;
constexpr int CEN_DISK_START = 34;
constexpr int CEN_EXTERNAL_ATTRIBUTES = 38;
constexpr int CEN_LOCAL_OFFSET = 42;
constexpr int CEN_SIZE = 46;

// Local file header: 30 bytes, then name, extra field and the entry's data.
constexpr int LOC_FLAGS = 6;
constexpr int LOC_METHOD = 8;
constexpr int LOC_TIME = 10;
constexpr int LOC_DATE = 12;
constexpr int LOC_CRC = 14;
constexpr int LOC_PACKED_SIZE = 18;
constexpr int LOC_UNPACKED_SIZE = 22;
constexpr int LOC_NAME_LENGTH = 26;
constexpr int LOC_EXTRA_LENGTH = 28;
constexpr int LOC_SIZE = 30;

// Data descriptor after an entry's data (flag bit 3): an optional signature, CRC, sizes.
constexpr uint32_t SIG_DESCRIPTOR = 0x08074B50;
constexpr int DESC_CRC = 0;
constexpr int DESC_PACKED_SIZE = 4;
constexpr int DESC_UNPACKED_SIZE = 8;
constexpr int DESC_SIZE = 12;
constexpr uint16_t FLAG_DESCRIPTOR = 8;

struct MethodMap {
    int32_t code;
    uint16_t variant;
};

// Under the extended rules method 9 (deflate64) is MC_DEFLATE with MC_VARIANT_DEFLATE64 over
// the option bits; otherwise it is unsupported, as every method above 8.
MethodMap ZipMethod(uint16_t method, uint16_t flags, bool extended)
{
    const auto optionBits = static_cast<uint16_t>(((flags >> 1) & 1) | (((flags >> 2) & 1) << 1));
    switch (method) {
    case 0: return {MC_STORED, 0};
    case 1: return {MC_SHRINK, 0};
    case 2: case 3: case 4: case 5: return {MC_REDUCE, static_cast<uint16_t>(method - 2)};
    case 6: return {MC_IMPLODE, optionBits};
    case 7: return {MC_TOKENIZE, 0};
    case 8: return {MC_DEFLATE, optionBits};
    case 9:
        if (!extended) return {MC_UNSUPPORTED, 0};
        return {MC_DEFLATE, static_cast<uint16_t>(MC_VARIANT_DEFLATE64 | optionBits)};
    default: return {MC_UNSUPPORTED, 0};
    }
}

// The fields the central and the local header hold in the same order, from the flags to the
// uncompressed size; `fields` points at the flags of either.
constexpr int HDR_METHOD = LOC_METHOD - LOC_FLAGS, HDR_TIME = LOC_TIME - LOC_FLAGS, HDR_DATE = LOC_DATE - LOC_FLAGS,
              HDR_CRC = LOC_CRC - LOC_FLAGS, HDR_PACKED_SIZE = LOC_PACKED_SIZE - LOC_FLAGS,
              HDR_UNPACKED_SIZE = LOC_UNPACKED_SIZE - LOC_FLAGS;
static_assert(CEN_METHOD - CEN_FLAGS == HDR_METHOD && CEN_TIME - CEN_FLAGS == HDR_TIME &&
              CEN_DATE - CEN_FLAGS == HDR_DATE && CEN_CRC - CEN_FLAGS == HDR_CRC &&
              CEN_PACKED_SIZE - CEN_FLAGS == HDR_PACKED_SIZE && CEN_UNPACKED_SIZE - CEN_FLAGS == HDR_UNPACKED_SIZE);

void ZipTakeHeaderFields(EntryRecord* e, const uint8_t* fields, bool extended)
{
    const uint16_t flags = Load16(fields);
    const MethodMap m = ZipMethod(Load16(fields + HDR_METHOD), flags, extended);
    e->zipFlags = flags;
    e->encrypted = flags & 1;
    e->methodCode = m.code;
    e->methodVariant = m.variant;
    e->dosTime = Load16(fields + HDR_TIME);
    e->dosDate = Load16(fields + HDR_DATE);
    e->crc = Load32(fields + HDR_CRC);
    e->packedSize = static_cast<int32_t>(Load32(fields + HDR_PACKED_SIZE));
    e->unpackedSize = static_cast<int32_t>(Load32(fields + HDR_UNPACKED_SIZE));
}

// '/' becomes '\' in a stored name, stepping over whole characters so that a trail byte is
// never taken for a separator.
void ZipNameSeparators(char* name)
{
    for (char* p = name; *p; p = const_cast<char*>(TextNext(p)))
        if (*p == '/') *p = '\\';
}

// Reads a stored name of `length` bytes into `name` (HOST_PATH_MAX bytes), with '\' for '/';
// a name with a NUL inside is the text before it. The file is positioned at the name.
int32_t ZipReadName(HandleSlot* slot, uint16_t length, char* name)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    if (!a->extended) {
        // Choice: names of 260 bytes or more do not fit the entry and are refused.
        if (length >= sizeof(EntryRecord::name)) return ERR_FORMAT;
        if (const int32_t st = ReadExact(f, name, length); st != 0) return st;
        name[length] = '\0';
        ZipNameSeparators(name);
        return ReaderNameFits(name) ? 0 : ERR_FORMAT;
    }
    auto* stored = static_cast<char*>(MemBlockAlloc(length + 1u));
    if (!stored) return ERR_MEMORY;
    if (const int32_t st = ReadExact(f, stored, length); st != 0) {
        MemBlockFree(stored);
        return st;
    }
    ZipNameSeparators(stored);
    // Choice: a name too long for the entry keeps its last 259 bytes, cut at a character
    // boundary: the file name and the directories nearest it are what say what the file
    // is. An empty name, or one that starts with a NUL, becomes ENTRY and the entry's
    // number in the listing (ENTRY0001 for the first).
    const char* keep = stored;
    for (size_t left = std::strlen(keep); left >= sizeof(EntryRecord::name);) {
        const char* next = TextNext(keep);
        left -= static_cast<size_t>(next - keep);
        keep = next;
    }
    if (*keep) std::memcpy(name, keep, std::strlen(keep) + 1);
    else std::snprintf(name, HOST_PATH_MAX, "ENTRY%04u", static_cast<unsigned>(a->entryCount) + 1u);
    MemBlockFree(stored);
    return 0;
}

// The entry's name and directory part from a name read by ZipReadName.
int32_t ZipSetName(EntryRecord* e, const char* name)
{
    char dir[HOST_PATH_MAX];
    PathSplit(name, dir, e->name);
    return EntrySetPath(e, dir);
}

// Zip64: a header whose 32-bit field holds 0xFFFFFFFF gives the value in its extra field's
// Zip64 record (id 1), 8 bytes for each such field, in the order uncompressed size,
// compressed size, local-header offset. Reads the extra field at the file's position (which
// it leaves after it) and replaces each marked value; false when the record is missing, too
// short, or a value does not fit in 32 bits (such archives are not read).
constexpr uint32_t ZIP64_MARK = 0xFFFFFFFF;
constexpr uint16_t ZIP64_EXTRA_ID = 1;
constexpr uint32_t SIG_ZIP64_END = 0x06064B50;
constexpr uint32_t SIG_ZIP64_LOCATOR = 0x07064B50;
constexpr int32_t ZIP64_LOCATOR_SIZE = 20;

bool Zip64ValuesIn(const uint8_t* extra, uint16_t extraLength, uint32_t* values[], int count);

bool Zip64Values(FileRecord* f, uint16_t extraLength, uint32_t* values[], int count)
{
    auto* extra = static_cast<uint8_t*>(MemBlockAlloc(extraLength + 1u));
    if (!extra) return false;
    const bool ok = ReadExact(f, extra, extraLength) == 0 && Zip64ValuesIn(extra, extraLength, values, count);
    MemBlockFree(extra);
    return ok;
}

bool Zip64ValuesIn(const uint8_t* extra, uint16_t extraLength, uint32_t* values[], int count)
{
    for (uint32_t at = 0; at + 4 <= extraLength;) {
        const uint16_t id = Load16(extra + at), size = Load16(extra + at + 2);
        if (at + 4 + size > extraLength) return false;
        if (id == ZIP64_EXTRA_ID) {
            uint32_t used = 0;
            for (int i = 0; i < count; ++i) {
                if (*values[i] != ZIP64_MARK) continue;
                if (used + 8 > size) return false;
                const uint8_t* v = extra + at + 4 + used;
                if (Load32(v + 4) != 0 || Load32(v) >= ZIP64_MARK) return false;  // 4 GiB or more
                *values[i] = Load32(v);
                used += 8;
            }
            return true;
        }
        at += 4 + size;
    }
    return false;
}

// `correction` is added to the local-header offset (0 unless the directory was found
// elsewhere than the end record says).
int32_t ZipReadCentralEntry(HandleSlot* slot, EntryRecord* e, uint32_t correction)
{
    FileRecord* f = slot->archive->file;
    uint8_t h[CEN_SIZE] = {};  // the signature has been read already
    if (const int32_t st = ReadExact(f, h + SIG_SIZE, CEN_SIZE - SIG_SIZE); st != 0) return st;
    const uint8_t hostSystem = h[CEN_HOST_SYSTEM];
    ZipTakeHeaderFields(e, h + CEN_FLAGS, slot->archive->extended != 0);
    const uint16_t nameLength = Load16(h + CEN_NAME_LENGTH);
    const uint16_t extraLength = Load16(h + CEN_EXTRA_LENGTH);
    const uint16_t commentLength = Load16(h + CEN_COMMENT_LENGTH);
    e->headerDisk = Load16(h + CEN_DISK_START);
    e->attributes = hostSystem == 0 ? static_cast<uint16_t>(Load32(h + CEN_EXTERNAL_ATTRIBUTES) & 0x37) : 0;
    const uint64_t headerAt = static_cast<uint64_t>(Load32(h + CEN_LOCAL_OFFSET)) + correction;
    e->headerOffset = static_cast<uint32_t>(std::min<uint64_t>(headerAt, 0xFFFFFFFF));
    const uint64_t localEnd = static_cast<uint64_t>(e->headerOffset) + LOC_SIZE + nameLength + Load32(h + CEN_PACKED_SIZE);
    e->localEnd = static_cast<uint32_t>(std::min<uint64_t>(localEnd, 0xFFFFFFFF));

    char name[HOST_PATH_MAX];
    if (const int32_t st = ZipReadName(slot, nameLength, name); st != 0) return st;
    if (const int32_t st = ZipSetName(e, name); st != 0) return st;
    uint32_t unpacked = Load32(h + CEN_UNPACKED_SIZE), packed = Load32(h + CEN_PACKED_SIZE);
    uint32_t local = Load32(h + CEN_LOCAL_OFFSET);
    if (slot->archive->extended && (unpacked == ZIP64_MARK || packed == ZIP64_MARK || local == ZIP64_MARK)) {
        // Choice: under the extended rules Zip64 records are read when their values fit.
        uint32_t* values[] = {&unpacked, &packed, &local};
        if (!Zip64Values(f, extraLength, values, 3)) return ERR_FORMAT;
        e->unpackedSize = static_cast<int32_t>(unpacked);
        e->packedSize = static_cast<int32_t>(packed);
        const uint64_t at = static_cast<uint64_t>(local) + correction;
        e->headerOffset = static_cast<uint32_t>(std::min<uint64_t>(at, 0xFFFFFFFF));
        e->localEnd = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(e->headerOffset) + LOC_SIZE + nameLength + packed, 0xFFFFFFFF));
    } else if (const int32_t pos = SkipForward(f, extraLength); pos < 0) {
        return pos;
    }
    return ReadString(slot->archive->file, commentLength, 0, &e->comment);
}

// First pass: the end record in the last 22 bytes, else anywhere it fits with its longest
// comment, the last one found.
int32_t FindEndRecord(HandleSlot* slot, bool* found, uint32_t* endOffset, uint8_t* record)
{
    FileRecord* f = slot->archive->file;
    *found = false;
    const int32_t size = f->size;
    if (int32_t pos = SeekTo(f, size - END_SIZE, 0); pos < 0) return pos;
    if (const int32_t st = ReadExact(f, record, END_SIZE); st != 0) return st;
    if (Load32(record) == SIG_END) {
        *found = true;
        *endOffset = static_cast<uint32_t>(size - END_SIZE);
        return 0;
    }
    const int32_t from = static_cast<uint32_t>(size) < END_WINDOW ? 0 : size - static_cast<int32_t>(END_WINDOW);
    if (int32_t pos = SeekTo(f, from, 0); pos < 0) return pos;
    const auto n = static_cast<uint32_t>(size - from);
    auto* window = static_cast<uint8_t*>(MemBlockAlloc(n));
    if (!window) return ERR_MEMORY;
    int32_t st = 0;
    for (uint32_t got = 0; st == 0 && got < n;) {
        const auto piece = static_cast<uint16_t>(std::min<uint32_t>(n - got, 0x8000));
        st = ReadExact(f, window + got, piece);
        got += piece;
    }
    for (int64_t i = static_cast<int64_t>(n) - END_SIZE; st == 0 && i >= 0; --i) {
        if (Load32(window + i) == SIG_END) {
            std::memcpy(record, window + i, END_SIZE);
            *found = true;
            *endOffset = static_cast<uint32_t>(from + i);
            break;
        }
    }
    MemBlockFree(window);
    return st;
}

int32_t ReadSignature(HandleSlot* slot, uint32_t* sig)
{
    uint8_t b[SIG_SIZE];
    if (const int32_t st = ReadExact(slot->archive->file, b, SIG_SIZE); st != 0) return st;
    *sig = Load32(b);
    return 0;
}

// Real archives never let two entries share data. An entry whose local header is at the same
// offset as an earlier entry's (in directory order), or inside another entry's local header
// and data, is marked so that its data is refused: otherwise one stored stream could be
// handed out once for every central header that points at it. Only the entries of the
// archive being read (from partFirst on) are compared.
int32_t ZipMarkSharedData(ArchiveRecord* a)
{
    const uint16_t first = std::min(a->partFirst, a->entryCount);
    const auto n = static_cast<uint16_t>(a->entryCount - first);
    if (n < 2) return 0;
    auto* order = static_cast<uint16_t*>(MemBlockAlloc(n * 2u));
    if (!order) return ERR_MEMORY;
    for (uint16_t i = 0; i < n; ++i) order[i] = static_cast<uint16_t>(first + i);
    EntryRecord** entries = a->entries;
    std::sort(order, order + n, [entries](uint16_t x, uint16_t y) {
        const uint32_t ox = entries[x]->headerOffset, oy = entries[y]->headerOffset;
        return ox != oy ? ox < oy : x < y;
    });
    // Every entry before the current one in this order starts at or before it; the first of
    // equal offsets is the earliest in directory order and keeps the data.
    uint32_t reach = 0;
    for (uint16_t k = 0; k < n; ++k) {
        EntryRecord* e = entries[order[k]];
        if (k > 0 && e->headerOffset < reach) e->dataShared = 1;
        reach = std::max(reach, e->localEnd);
    }
    MemBlockFree(order);
    return 0;
}

// Where the central directory that was read lies: its first header, and the offset just
// past its end record and comment.
struct ZipDirectory {
    uint32_t at;
    uint32_t end;
};

// Walks the central headers that start after `sig`, then reads the end record and comment.
// The archive comment is kept only when the file's record has none yet: the first
// archive's comment stands.
int32_t ZipCentralWalk(HandleSlot* slot, uint32_t sig, uint32_t correction, uint32_t* end)
{
    ArchiveRecord* a = slot->archive;
    while (sig == SIG_CENTRAL) {
        auto* e = static_cast<EntryRecord*>(MemBlockAlloc(sizeof(EntryRecord)));
        if (!e) return ERR_MEMORY;
        EntryInit(e, 0);
        int32_t st = ZipReadCentralEntry(slot, e, correction);
        if (st == 0) st = EntryAttach(a, &e);
        if (st != 0) {
            EntryFree(e);
            return st;
        }
        if (st = ReadSignature(slot, &sig); st != 0) return st;
    }
    if (a->extended && sig == SIG_ZIP64_END) {
        // A Zip64 end record and its locator stand between the directory and the end record;
        // the end record itself holds the values when they fit.
        uint8_t size[8];
        if (const int32_t st = ReadExact(a->file, size, 8); st != 0) return st;
        if (Load32(size + 4) != 0 || Load32(size) > 0xFFFF) return ERR_FORMAT;
        if (const int32_t pos = SkipForward(a->file, static_cast<int32_t>(Load32(size))); pos < 0) return pos;
        if (const int32_t st = ReadSignature(slot, &sig); st != 0) return st;
        if (sig == SIG_ZIP64_LOCATOR) {
            if (const int32_t pos = SkipForward(a->file, ZIP64_LOCATOR_SIZE - SIG_SIZE); pos < 0) return pos;
            if (const int32_t st = ReadSignature(slot, &sig); st != 0) return st;
        }
    }
    if (sig != SIG_END) return ERR_FORMAT;
    if (const int32_t st = ZipMarkSharedData(a); st != 0) return st;
    uint8_t record[END_SIZE] = {};  // the signature has been read already
    if (const int32_t st = ReadExact(a->file, record + SIG_SIZE, END_SIZE - SIG_SIZE); st != 0) return st;
    const uint16_t commentLength = Load16(record + END_COMMENT_LENGTH);
    const int32_t commentAt = FileRecordTell(a->file);
    if (commentAt < 0) return commentAt;
    *end = static_cast<uint32_t>(commentAt) + commentLength;
    if (a->comment == g_emptyString) return ReadString(slot->archive->file, commentLength, 0, &a->comment);
    if (*end > static_cast<uint32_t>(a->file->size)) return ERR_FORMAT;  // the comment is cut short
    return 0;
}

// Finds the central directory (the end record's, else by the local-header walk) and lists
// its entries. The caller frees the entries attached when this fails.
int32_t ZipReadCentral(HandleSlot* slot, int32_t start, ZipDirectory* dir)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    uint8_t end[END_SIZE];
    bool found = false;
    uint32_t endOffset = 0;
    if (const int32_t st = FindEndRecord(slot, &found, &endOffset, end); st != 0) return st;
    // A further archive in the file owns no end record before its start: that one belongs to
    // an archive read already.
    if (found && a->partFirst > 0 && endOffset < a->archiveStart) found = false;
    const uint32_t dirOffset = found ? Load32(end + END_DIR_OFFSET) : 0;
    uint32_t sig = 0;
    bool firstPass = false;
    if (found) {
        const int32_t pos = SeekTo(f, static_cast<int32_t>(dirOffset), 0);
        if (pos == static_cast<int32_t>(dirOffset) && dirOffset <= 0x7FFFFFFF && ReadSignature(slot, &sig) == 0 &&
            (sig == SIG_CENTRAL || sig == SIG_END)) {
            a->currentDisk = Load16(end + END_DISK);
            dir->at = dirOffset;
            firstPass = true;
        }
    }
    uint32_t correction = 0;
    if (found && !firstPass && a->extended) {
        // The directory ends where the end record begins: a directory found there tells how
        // far the archive's own offsets are from the file's.
        const uint32_t dirSize = Load32(end + END_DIR_SIZE);
        if (dirSize <= endOffset && endOffset - dirSize > dirOffset) {
            const auto actual = static_cast<int32_t>(endOffset - dirSize);
            if (SeekTo(f, actual, 0) == actual && ReadSignature(slot, &sig) == 0 && sig == SIG_CENTRAL) {
                correction = static_cast<uint32_t>(actual) - dirOffset;
                a->currentDisk = Load16(end + END_DISK);
                dir->at = static_cast<uint32_t>(actual);
                firstPass = true;
            }
        }
    }
    if (firstPass) return ZipCentralWalk(slot, sig, correction, &dir->end);

    // Second pass: walk the local headers from the archive's start to the central directory.
    if (const int32_t st = SeekExact(f, start); st != 0) return st;
    if (const int32_t st = ReadSignature(slot, &sig); st != 0) return st;
    while (sig == SIG_LOCAL) {
        uint8_t h[LOC_SIZE] = {};  // the signature has been read already
        if (const int32_t st = ReadExact(f, h + SIG_SIZE, LOC_SIZE - SIG_SIZE); st != 0) return st;
        const int64_t skip =
            static_cast<int64_t>(Load16(h + LOC_NAME_LENGTH)) + Load16(h + LOC_EXTRA_LENGTH) + Load32(h + LOC_PACKED_SIZE);
        if (skip > 0x7FFFFFFF) return ERR_FORMAT;
        if (const int32_t pos = SkipForward(f, static_cast<int32_t>(skip)); pos < 0) return pos;
        if (const int32_t st = ReadSignature(slot, &sig); st != 0) return st;
    }
    if (sig != SIG_CENTRAL && sig != SIG_END) return ERR_FORMAT;
    const int32_t after = FileRecordTell(f);
    if (static_cast<uint32_t>(after) == dirOffset) return ERR_FORMAT;
    dir->at = static_cast<uint32_t>(after - SIG_SIZE);
    return ZipCentralWalk(slot, sig, 0, &dir->end);
}

// Choice: the walk over the local headers reads at most 65,536 headers of any kind, more
// than an archive whose entries all fit the entry list can hold (15,996 local headers, as
// many central ones in a directory it has to step through, end records): a seek and a read
// of at most 46 bytes each. A walk cut short by this budget, or by a full entry list,
// counts as a part not read (partsMissed).
constexpr uint32_t WALK_HEADERS = 65536;
constexpr uint16_t ENTRY_ROOM = 15996;  // what the entry list holds: 64,000 bytes, 4 per entry

// Looks for the data descriptor of an entry whose sizes follow its data: the first
// descriptor signature after `dataAt` whose compressed size is its distance from there.
// Linear in the bytes it reads, which the walk never reads again.
int32_t ZipFindDescriptor(HandleSlot* slot, uint32_t dataAt, bool* found, uint8_t* fields, uint32_t* sigAt)
{
    FileRecord* f = slot->archive->file;
    const auto size = static_cast<uint32_t>(f->size);
    constexpr uint32_t CHUNK = 8192, KEEP = SIG_SIZE + DESC_SIZE;  // a descriptor may span two chunks
    uint8_t buf[CHUNK + KEEP];
    *found = false;
    uint32_t bufAt = dataAt, have = 0;
    while (bufAt + have < size) {
        if (const int32_t pos = SeekTo(f, static_cast<int32_t>(bufAt + have), 0); pos < 0) return pos;
        const int32_t got = ReadSome(f, buf + have, static_cast<uint16_t>(std::min<uint32_t>(CHUNK, size - bufAt - have)));
        if (got < 0) return got;
        if (got == 0) break;
        have += static_cast<uint32_t>(got);
        uint32_t i = 0;
        for (; i + KEEP <= have; ++i) {
            if (Load32(buf + i) == SIG_DESCRIPTOR && Load32(buf + i + SIG_SIZE + DESC_PACKED_SIZE) == bufAt + i - dataAt) {
                std::memcpy(fields, buf + i + SIG_SIZE, DESC_SIZE);
                *sigAt = bufAt + i;
                *found = true;
                return 0;
            }
        }
        std::memmove(buf, buf + i, have - i);
        bufAt += i;
        have -= i;
    }
    return 0;
}

// A listed entry made from a local header that no central header names, the file positioned
// at its name. Without a host system its attributes are 0, but a name that ends in a
// separator is a directory.
int32_t ZipReadLocalEntry(HandleSlot* slot, EntryRecord* e, const uint8_t* h, uint32_t at)
{
    ZipTakeHeaderFields(e, h + LOC_FLAGS, true);
    e->headerOffset = at;
    const uint16_t nameLength = Load16(h + LOC_NAME_LENGTH);
    const uint64_t localEnd = static_cast<uint64_t>(at) + LOC_SIZE + nameLength + Load32(h + LOC_PACKED_SIZE);
    e->localEnd = static_cast<uint32_t>(std::min<uint64_t>(localEnd, 0xFFFFFFFF));
    char name[HOST_PATH_MAX];
    if (const int32_t st = ZipReadName(slot, nameLength, name); st != 0) return st;
    const size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '\\' && TextPrev(name, name + length) == name + length - 1)
        e->attributes = VLD_ATTR_DIRECTORY;
    return ZipSetName(e, name);
}

// Walks the local headers from `start`, stepping over central directories and end records
// as well, and lists every local entry whose header offset no central entry of this archive
// names. `dir` is the central directory read (null: none), which is stepped over whole.
// `reached` is the offset just past the last structure the walk could read.
int32_t ZipLocalWalk(HandleSlot* slot, uint32_t start, const ZipDirectory* dir, uint32_t* reached)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    const auto size = static_cast<uint32_t>(f->size);
    const uint16_t first = std::min(a->partFirst, a->entryCount);
    const auto named = static_cast<uint16_t>(a->entryCount - first);
    // The central entries in order of their local-header offsets, to tell which local
    // headers they name.
    auto* order = static_cast<uint16_t*>(MemBlockAlloc(named * 2u + 2u));
    if (!order) return ERR_MEMORY;
    for (uint16_t i = 0; i < named; ++i) order[i] = static_cast<uint16_t>(first + i);
    std::sort(order, order + named,
              [a](uint16_t x, uint16_t y) { return a->entries[x]->headerOffset < a->entries[y]->headerOffset; });
    const auto namedAt = [a, order, named](uint32_t at) -> const EntryRecord* {
        const uint16_t* p = std::lower_bound(order, order + named, at, [a](uint16_t x, uint32_t offset) {
            return a->entries[x]->headerOffset < offset;
        });
        return p != order + named && a->entries[*p]->headerOffset == at ? a->entries[*p] : nullptr;
    };

    int32_t st = 0;
    uint64_t pos = start;
    bool descriptorMayFollow = false;  // the previous entry's sizes follow its data, perhaps without a signature
    for (uint32_t headers = 0; st == 0 && pos + SIG_SIZE <= size; ++headers) {
        uint8_t h[CEN_SIZE];
        if (const int32_t at = SeekTo(f, static_cast<int32_t>(pos), 0); at < 0) {
            st = at;
            break;
        }
        const int32_t got = ReadSome(f, h, static_cast<uint16_t>(std::min<uint64_t>(CEN_SIZE, size - pos)));
        if (got < 0) {
            st = got;
            break;
        }
        if (got < SIG_SIZE) break;
        const uint32_t sig = Load32(h);
        if (sig != SIG_LOCAL && sig != SIG_CENTRAL && sig != SIG_END && sig != SIG_DESCRIPTOR) {
            if (!descriptorMayFollow) break;
            descriptorMayFollow = false;  // a descriptor without its signature: CRC and sizes
            pos += DESC_SIZE;
            continue;
        }
        descriptorMayFollow = false;
        if (headers == WALK_HEADERS) {
            ++a->partsMissed;
            break;
        }
        uint64_t next;
        if (sig == SIG_DESCRIPTOR) {
            next = pos + SIG_SIZE + DESC_SIZE;
        } else if (sig == SIG_END) {
            if (got < END_SIZE) break;
            next = pos + END_SIZE + Load16(h + END_COMMENT_LENGTH);
        } else if (sig == SIG_CENTRAL) {
            if (dir && pos == dir->at) {
                next = dir->end;
            } else {
                if (got < CEN_SIZE) break;
                next = pos + CEN_SIZE + Load16(h + CEN_NAME_LENGTH) + Load16(h + CEN_EXTRA_LENGTH) +
                       Load16(h + CEN_COMMENT_LENGTH);
            }
        } else {
            if (got < LOC_SIZE) break;
            const uint64_t dataAt = pos + LOC_SIZE + Load16(h + LOC_NAME_LENGTH) + Load16(h + LOC_EXTRA_LENGTH);
            if (dataAt > size) break;  // a header cut short by the end of the file
            // A streaming writer may fill in the size it knew in advance, but never the
            // compressed size.
            const bool sizesAfter = (Load16(h + LOC_FLAGS) & FLAG_DESCRIPTOR) && Load32(h + LOC_PACKED_SIZE) == 0;
            const EntryRecord* central = namedAt(static_cast<uint32_t>(pos));
            if (central) {
                // The data as the local header gives it, so that whatever a streaming reader
                // finds after it is found here too; the entry's own check compares the sizes.
                next = dataAt + (sizesAfter ? static_cast<uint32_t>(central->packedSize) : Load32(h + LOC_PACKED_SIZE));
                descriptorMayFollow = sizesAfter;
            } else {
                if (a->entryCount >= ENTRY_ROOM) {
                    ++a->partsMissed;
                    break;
                }
                if (sizesAfter && dataAt == size) break;  // sizes to follow, and nothing follows
                uint8_t fields[DESC_SIZE];
                bool found = false;
                uint32_t descriptorAt = 0;
                if (sizesAfter) st = ZipFindDescriptor(slot, static_cast<uint32_t>(dataAt), &found, fields, &descriptorAt);
                auto* e = static_cast<EntryRecord*>(MemBlockAlloc(sizeof(EntryRecord)));
                if (st == 0 && !e) st = ERR_MEMORY;
                if (st != 0) {
                    MemBlockFree(e);
                    break;
                }
                EntryInit(e, 0);
                if (const int32_t at = SeekTo(f, static_cast<int32_t>(pos + LOC_SIZE), 0); at < 0) st = at;
                if (st == 0) st = ZipReadLocalEntry(slot, e, h, static_cast<uint32_t>(pos));
                next = dataAt + static_cast<uint32_t>(e->packedSize);
                bool endsHere = false;
                if (st == 0 && sizesAfter) {
                    if (found) {
                        e->crc = Load32(fields + DESC_CRC);
                        e->packedSize = static_cast<int32_t>(Load32(fields + DESC_PACKED_SIZE));
                        e->unpackedSize = static_cast<int32_t>(Load32(fields + DESC_UNPACKED_SIZE));
                        next = static_cast<uint64_t>(descriptorAt) + SIG_SIZE + DESC_SIZE;
                    } else {
                        // No descriptor tells where the data ends: listed, its data refused,
                        // and the walk ends at the data's start.
                        e->packedSize = static_cast<int32_t>(size - dataAt);
                        e->dataShared = 1;
                        endsHere = true;
                    }
                    const uint64_t localEnd = dataAt + static_cast<uint32_t>(e->packedSize);
                    e->localEnd = static_cast<uint32_t>(std::min<uint64_t>(localEnd, 0xFFFFFFFF));
                }
                if (st == 0) st = EntryAttach(a, &e);
                if (st != 0) {
                    EntryFree(e);
                    break;
                }
                if (endsHere) {
                    pos = dataAt;
                    break;
                }
            }
        }
        if (next > size) {  // cut short: the archive ends with the file
            pos = size;
            break;
        }
        pos = next;
    }
    MemBlockFree(order);
    *reached = static_cast<uint32_t>(std::min<uint64_t>(pos, size));
    return st;
}

// The data descriptor after an entry's data, when there is one, must give the central CRC
// and sizes: with its signature it must be there whole; without one it is recognised by the
// CRC. Anything else after the data (the next header) means there is none.
int32_t ZipCheckDescriptor(HandleSlot* slot, const EntryRecord* e, int32_t dataAt)
{
    FileRecord* f = slot->archive->file;
    const int64_t at = static_cast<int64_t>(dataAt) + static_cast<uint32_t>(e->packedSize);
    if (at > 0x7FFFFFFF) return ERR_FORMAT;
    if (const int32_t st = SeekExact(f, static_cast<int32_t>(at)); st != 0) return st;
    uint8_t d[SIG_SIZE + DESC_SIZE];
    const int32_t got = ReadSome(f, d, sizeof d);
    if (got < 0) return got;
    const uint8_t* fields = d;
    if (got >= SIG_SIZE && Load32(d) == SIG_DESCRIPTOR) {
        fields = d + SIG_SIZE;
        if (got < SIG_SIZE + DESC_SIZE) return ERR_FORMAT;
    } else if (got < DESC_SIZE || Load32(d + DESC_CRC) != e->crc) {
        return 0;
    }
    if (Load32(fields + DESC_CRC) != e->crc ||
        Load32(fields + DESC_PACKED_SIZE) != static_cast<uint32_t>(e->packedSize) ||
        Load32(fields + DESC_UNPACKED_SIZE) != static_cast<uint32_t>(e->unpackedSize))
        return ERR_FORMAT;
    return 0;
}

}  // namespace

int32_t ZipReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    const int32_t start = FileRecordTell(f);
    a->archiveType = ARCTYPE_ZIP;
    if (!f || f->size < END_SIZE) return ERR_FORMAT;

    ZipDirectory dir{};
    const int32_t st = ZipReadCentral(slot, start, &dir);
    if (st != 0) ArchiveFreeEntries(a);
    if (!a->extended) {
        if (st == 0) a->archiveEnd = dir.end;
        return st;
    }
    // A directory that cannot be read leaves the local headers, unless the file itself
    // failed or memory ran out.
    if (st != 0 && st != ERR_FORMAT) return st;
    const uint16_t listed = a->entryCount;
    uint32_t reached = 0;
    if (const int32_t ws = ZipLocalWalk(slot, static_cast<uint32_t>(start), st == 0 ? &dir : nullptr, &reached);
        ws != 0) {
        ArchiveFreeEntries(a);
        return ws;
    }
    if (st != 0 && a->entryCount == listed) return st;
    a->archiveEnd = std::max(st == 0 ? dir.end : 0u, reached);
    return 0;
}

int32_t ZipCheckLocalHeader(HandleSlot* slot, EntryRecord* e)
{
    ArchiveRecord* a = slot->archive;
    if (e->archiveType != ARCTYPE_ZIP) {
        e->headerChecked = 1;
        return 0;
    }
    FileRecord* f = a->file;
    const auto at = static_cast<int32_t>(e->headerOffset);
    if (e->headerOffset > 0x7FFFFFFF || e->dataShared) return ERR_FORMAT;
    if (const int32_t st = SeekExact(f, at); st != 0) return st;
    uint8_t h[LOC_SIZE];
    if (const int32_t st = ReadExact(f, h, LOC_SIZE); st != 0) return st;
    // The local header must name the same method and the same encryption as the central
    // one: a reader that goes by the local header would otherwise give other bytes.
    const MethodMap local = ZipMethod(Load16(h + LOC_METHOD), e->zipFlags, a->extended != 0);
    if (local.code != e->methodCode || local.variant != e->methodVariant ||
        (Load16(h + LOC_FLAGS) & 1) != (e->encrypted ? 1 : 0))
        return ERR_FORMAT;
    // Under the extended rules a local header with flag bit 3 may hold zeros where the central
    // header has CRC and sizes; the data descriptor, when there is one, must then agree. An
    // encrypted entry's streaming writer may leave other bytes in the CRC field (the DOS
    // time, which its encryption header checks instead).
    const bool zerosAllowed = a->extended && (e->zipFlags & FLAG_DESCRIPTOR);
    const auto agrees = [zerosAllowed](uint32_t local, uint32_t central) {
        return local == central || (zerosAllowed && local == 0);
    };
    const int32_t extraAt = SkipForward(f, Load16(h + LOC_NAME_LENGTH));
    if (extraAt < 0) return extraAt;
    const uint16_t extraLength = Load16(h + LOC_EXTRA_LENGTH);
    uint32_t localUnpacked = Load32(h + LOC_UNPACKED_SIZE), localPacked = Load32(h + LOC_PACKED_SIZE);
    int32_t dataAt = 0;
    if (a->extended && (localUnpacked == ZIP64_MARK || localPacked == ZIP64_MARK)) {
        // A Zip64 local header (a stream writer's) gives both sizes in its extra field.
        uint32_t* values[] = {&localUnpacked, &localPacked};
        if (!Zip64Values(f, extraLength, values, 2)) return ERR_FORMAT;
        dataAt = FileRecordTell(f);
    } else {
        dataAt = SkipForward(f, extraLength);
    }
    if (dataAt < 0) return dataAt;
    const bool crcAgrees = agrees(Load32(h + LOC_CRC), e->crc) || (zerosAllowed && e->encrypted);
    if (Load32(h) != SIG_LOCAL || !crcAgrees || !agrees(localPacked, static_cast<uint32_t>(e->packedSize)) ||
        !agrees(localUnpacked, static_cast<uint32_t>(e->unpackedSize)))
        return ERR_FORMAT;
    const bool zeroed = Load32(h + LOC_CRC) != e->crc || localPacked != static_cast<uint32_t>(e->packedSize) ||
                        localUnpacked != static_cast<uint32_t>(e->unpackedSize);
    if (zeroed) {
        if (const int32_t st = ZipCheckDescriptor(slot, e, dataAt); st != 0) return st;
    }
    e->extraOffset = static_cast<uint32_t>(extraAt);
    e->extraLength = extraLength;
    e->dataOffset = static_cast<uint32_t>(dataAt);
    e->dataDisk = a->currentDisk;
    e->headerChecked = 1;
    return 0;
}
