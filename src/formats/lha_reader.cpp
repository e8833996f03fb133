// The LHA directory: level-0 and level-1 headers one after the other; the first header
// that does not look like one ends the directory. Directory headers ("-lhd-") are listed
// as directory entries; symbolic links among them are passed over.
#include <cstring>

#include "base/archive_io.h"
#include "formats/readers.h"
#include "host/memory.h"
#include "host/paths.h"
#include "host/platform.h"

namespace {

// Base header of levels 0 and 1; the header size counts the bytes from offset 2.
constexpr int LHA_HEADER_SIZE = 0;
constexpr int LHA_CHECKSUM = 1;
constexpr int LHA_METHOD = 2;         // "-lh", a digit, "-"
constexpr int LHA_METHOD_DIGIT = 5;
constexpr int LHA_PACKED_SIZE = 7;
constexpr int LHA_UNPACKED_SIZE = 11;
constexpr int LHA_TIME = 15;
constexpr int LHA_DATE = 17;
constexpr int LHA_ATTRIBUTE = 19;
constexpr int LHA_LEVEL = 20;
constexpr int LHA_NAME_LENGTH = 21;
constexpr int LHA_NAME = 22;
constexpr int LHA_BASE = 22;          // the bytes read before the level is known
constexpr int LHA_SUM_FROM = 2;       // the checksum and the header size start here
// After the name of n bytes: the CRC at 22 + n; level 1 then has the system id at 24 + n
// and the size of the first extended header at 25 + n.
constexpr int LHA_CRC_AFTER_NAME = 0;
constexpr int LHA1_EXT_SIZE_AFTER_NAME = 3;
constexpr int LHA0_MINIMUM = 22;      // n + 22
constexpr int LHA0_SLACK = 6;         // unused bytes a level-0 header may carry
constexpr int LHA1_MINIMUM = 25;      // n + 25

// Extended header (level 1): a type byte, size - 3 bytes of data, the next header's size.
constexpr int EXT_OVERHEAD = 3;
constexpr uint8_t EXT_DIRECTORY = 2;
constexpr uint8_t EXT_ATTRIBUTE = 0x40;
constexpr int EXT_ATTRIBUTE_LENGTH = 2;
constexpr int EXT_DIRECTORY_MAX = 256;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// One base header as read so far: every byte up to the end of the base header.
struct LhaBase {
    uint8_t h[256 + 2];  // the header size byte counts from offset 2: at most 255 + 2 bytes
    uint8_t headerSize, level, nameLength;
    bool directory;      // "-lhd-": a directory, or a symbolic link "name|target"
};

// Reads the base header's rest and checks its sum; `*end` when the sum is wrong.
int32_t LhaReadBaseRest(HandleSlot* slot, LhaBase* b, bool* end)
{
    FileRecord* f = slot->archive->file;
    const auto rest = static_cast<uint16_t>(b->headerSize + LHA_SUM_FROM - LHA_BASE);
    if (const int32_t st = ReadExact(slot, f, b->h + LHA_BASE, rest); st != 0) return st;
    uint8_t sum = 0;
    for (int i = LHA_SUM_FROM; i < b->headerSize + LHA_SUM_FROM; ++i) sum = static_cast<uint8_t>(sum + b->h[i]);
    *end = sum != b->h[LHA_CHECKSUM];
    return 0;
}

// The stored name up to its first NUL (some archivers leave bytes after it), split into
// directory part and file name. A directory header may leave the name to its directory
// extended header; `*link` for a symbolic link, which is not listed.
int32_t LhaTakeName(const LhaBase& b, EntryRecord* e, char* dir, bool* link)
{
    const uint8_t n = b.nameLength;
    char name[256];
    std::memcpy(name, b.h + LHA_NAME, n);
    name[n] = '\0';
    *link = b.directory && std::strchr(name, '|') != nullptr;
    if (!(b.directory && name[0] == '\0') && !ReaderNameFits(name)) return ERR_FORMAT;
    PathSplit(name, dir, e->name);
    return 0;
}

// Fills the fields both levels share and skips the entry's data (for a link, only skips it).
int32_t LhaFinish(HandleSlot* slot, const LhaBase& b, EntryRecord* e, int64_t packed, uint8_t attribute,
                  const char* dir, bool link)
{
    FileRecord* f = slot->archive->file;
    if (packed < 0 || packed > 0x7FFFFFFF) return ERR_FORMAT;  // extended headers larger than the stored size
    if (link) {
        const int32_t pos = SkipForward(slot, f, static_cast<int32_t>(packed));
        return pos > 0 ? 0 : (pos < 0 ? pos : ERR_FORMAT);
    }
    if (b.directory && !e->name[0] && !dir[0]) return ERR_FORMAT;  // a directory without any name
    e->crc = Load16(b.h + LHA_NAME + b.nameLength + LHA_CRC_AFTER_NAME);
    e->unpackedSize = static_cast<int32_t>(Load32(b.h + LHA_UNPACKED_SIZE));
    e->packedSize = static_cast<int32_t>(packed);
    e->dosTime = Load16(b.h + LHA_TIME);
    e->dosDate = Load16(b.h + LHA_DATE);
    e->attributes = attribute;
    if (b.directory) {
        e->attributes |= ATTR_DIRECTORY;
        e->methodVariant = 0;
        e->methodCode = MC_STORED;
    } else {
        e->methodVariant = static_cast<uint16_t>(b.h[LHA_METHOD_DIGIT] - '0');
        e->methodCode = e->methodVariant == 0 ? MC_STORED : MC_LHA;
    }
    const int32_t dataAt = FileRecordTell(f);
    if (dataAt < 0) return dataAt;
    e->dataOffset = static_cast<uint32_t>(dataAt);
    if (const int32_t st = EntrySetPath(e, dir); st != 0) return st;
    const int32_t pos = SkipForward(slot, f, static_cast<int32_t>(packed));
    if (b.directory) e->packedSize = e->unpackedSize = e->crc = 0;  // a directory holds no data
    return pos > 0 ? 0 : (pos < 0 ? pos : ERR_FORMAT);
}

int32_t LhaReadLevel0(HandleSlot* slot, LhaBase* b, EntryRecord* e, bool* end, bool* link)
{
    if (b->headerSize > b->nameLength + LHA0_MINIMUM + LHA0_SLACK) return ERR_FORMAT;
    if (const int32_t st = LhaReadBaseRest(slot, b, end); st != 0 || *end) return st;
    char dir[HOST_PATH_MAX];
    if (const int32_t st = LhaTakeName(*b, e, dir, link); st != 0) return st;
    return LhaFinish(slot, *b, e, Load32(b->h + LHA_PACKED_SIZE), b->h[LHA_ATTRIBUTE], dir, *link);
}

// Reads one extended header's type and data; `*next` is the size of the one after it. A
// directory header whose directory name holds "|" is a symbolic link (`*link`).
int32_t LhaReadExtended(HandleSlot* slot, uint16_t size, bool directory, char* dir, uint8_t* attribute, bool* link,
                        uint16_t* next)
{
    FileRecord* f = slot->archive->file;
    if (size <= EXT_OVERHEAD) return ERR_FORMAT;
    uint8_t type;
    if (const int32_t st = ReadExact(slot, f, &type, 1); st != 0) return st;
    const auto length = static_cast<uint16_t>(size - EXT_OVERHEAD);
    if (type == EXT_DIRECTORY) {
        if (length >= EXT_DIRECTORY_MAX) return ERR_FORMAT;
        char d[EXT_DIRECTORY_MAX + 4];
        if (const int32_t st = ReadExact(slot, f, d, length); st != 0) return st;
        d[length] = '\0';
        if (std::strlen(d) != length) return ERR_FORMAT;
        for (char* p = d; *p; p = const_cast<char*>(CharNextA(p)))
            if (static_cast<uint8_t>(*p) == 0xFF) *p = '\\';
        if (directory && std::strchr(d, '|')) *link = true;
        if (!*link && !PathCheckSyntax(d)) return ERR_FORMAT;
        // A last component without its closing separator still names a directory.
        if (!PathAddBackslash(d, sizeof d)) return ERR_FORMAT;
        std::memcpy(dir, d, std::strlen(d) + 1);
    } else if (type == EXT_ATTRIBUTE) {
        if (length != EXT_ATTRIBUTE_LENGTH) return ERR_FORMAT;
        uint8_t attr[EXT_ATTRIBUTE_LENGTH];
        if (const int32_t st = ReadExact(slot, f, attr, EXT_ATTRIBUTE_LENGTH); st != 0) return st;
        *attribute = attr[0];
    } else {
        if (const int32_t pos = SkipForward(slot, f, length); pos <= 0) return pos < 0 ? pos : ERR_FORMAT;
    }
    uint8_t b[2];
    if (const int32_t st = ReadExact(slot, f, b, 2); st != 0) return st;
    *next = Load16(b);
    return 0;
}

int32_t LhaReadLevel1(HandleSlot* slot, LhaBase* b, EntryRecord* e, bool* end, bool* link)
{
    if (b->headerSize != b->nameLength + LHA1_MINIMUM) return ERR_FORMAT;
    if (const int32_t st = LhaReadBaseRest(slot, b, end); st != 0 || *end) return st;
    char dir[HOST_PATH_MAX];
    if (const int32_t st = LhaTakeName(*b, e, dir, link); st != 0) return st;
    int64_t packed = Load32(b->h + LHA_PACKED_SIZE);
    uint8_t attribute = b->h[LHA_ATTRIBUTE];
    uint16_t next = Load16(b->h + LHA_NAME + b->nameLength + LHA1_EXT_SIZE_AFTER_NAME);
    while (next != 0) {
        packed -= next;
        if (const int32_t st = LhaReadExtended(slot, next, b->directory, dir, &attribute, link, &next); st != 0)
            return st;
    }
    return LhaFinish(slot, *b, e, packed, attribute, dir, *link);
}

// `*link` when the header read is a symbolic link: its data is skipped, but it is no entry.
int32_t LhaReadHeader(HandleSlot* slot, EntryRecord* e, bool* end, bool* link)
{
    FileRecord* f = slot->archive->file;
    *end = false;
    *link = false;
    const int32_t at = FileRecordTell(f);
    if (at < 0) return at;
    e->headerOffset = static_cast<uint32_t>(at);
    LhaBase b;
    const int32_t got = FileRecordRead(f, b.h, LHA_BASE, slot->ioContext1, slot->ioContext2);
    if (got < 0) return got;
    if (got < LHA_BASE) {
        *end = true;
        return 0;
    }
    const uint8_t* h = b.h;
    b.headerSize = h[LHA_HEADER_SIZE];
    b.level = h[LHA_LEVEL];
    b.nameLength = h[LHA_NAME_LENGTH];
    const int minimum = b.level == 0 ? b.nameLength + LHA0_MINIMUM : b.nameLength + LHA1_MINIMUM;
    const char* id = reinterpret_cast<const char*>(h + LHA_METHOD);
    b.directory = Lower(id[3]) == 'd';
    if (b.level > 1 || b.headerSize < minimum || Lower(id[0]) != '-' || Lower(id[1]) != 'l' || Lower(id[2]) != 'h' ||
        id[4] != '-' || ((id[3] < '0' || id[3] > '9') && !b.directory)) {
        *end = true;
        return 0;
    }
    return b.level == 0 ? LhaReadLevel0(slot, &b, e, end, link) : LhaReadLevel1(slot, &b, e, end, link);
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
        bool end = false, link = false;
        status = LhaReadHeader(slot, e, &end, &link);
        if (status != 0 || end || link) {
            EntryFree(e);
            if (link && status == 0 && !end) continue;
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
