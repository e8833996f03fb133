// The ZOO directory (extended rules): a 20-byte text, the tag at offset 20 and the offset of
// the first directory entry at 24; the entries form a chain by their offsets of the next,
// and the chain ends at an entry whose next offset is 0 (which names no file). Each entry
// gives where its data is. Entries of type 2 add a variable part with a long name and a
// directory, and a CRC-16 over the whole entry, which must hold.
#include <algorithm>
#include <cstring>

#include "base/archive_io.h"
#include "check/crc.h"
#include "formats/readers.h"
#include "host/memory.h"
#include "host/paths.h"
#include "host/platform.h"

namespace {

constexpr uint32_t ZOO_TAG = 0xFDC4A7DC;
constexpr int ZOO_HEADER_TAG = 20;
constexpr int ZOO_HEADER_FIRST = 24;
constexpr int ZOO_HEADER_SIZE = 28;  // what is read of the archive header

// Directory entry fields.
constexpr int ZOO_TAG_AT = 0;
constexpr int ZOO_TYPE = 4;
constexpr int ZOO_METHOD = 5;
constexpr int ZOO_NEXT = 6;
constexpr int ZOO_DATA = 10;
constexpr int ZOO_DATE = 14;
constexpr int ZOO_TIME = 16;
constexpr int ZOO_FILE_CRC = 18;
constexpr int ZOO_UNPACKED_SIZE = 20;
constexpr int ZOO_PACKED_SIZE = 24;
constexpr int ZOO_DELETED = 30;
constexpr int ZOO_NAME = 38;
constexpr int ZOO_NAME_SIZE = 13;
constexpr int ZOO_FIXED = 51;
// Type 2: the variable part's length, a time zone, the entry's CRC, then the variable part:
// long-name length, directory length, the long name, the directory (each counting its NUL),
// then system id, attributes and version fields.
constexpr int ZOO_VAR_LENGTH = 51;
constexpr int ZOO_ENTRY_CRC = 54;
constexpr int ZOO_FIXED2 = 56;
constexpr int ZOO_VAR_NAMES = 2;       // the two lengths
constexpr uint16_t ZOO_VAR_MAX = 4096; // real ones are at most 520 bytes
constexpr uint8_t ZOO_TYPE_LONG = 2;

constexpr uint16_t LHA5 = 5;

struct ZooEntry {
    uint8_t h[ZOO_FIXED2 + ZOO_VAR_MAX];
    uint32_t size;  // bytes of h read: the whole entry
};

// Reads the directory entry at `at` and checks its tag and, for type 2, its CRC.
int32_t ZooReadEntry(HandleSlot* slot, uint32_t at, ZooEntry* z)
{
    FileRecord* f = slot->archive->file;
    const auto pos = static_cast<int32_t>(at);
    if (at > 0x7FFFFFFF || SeekTo(f, pos, 0) != pos) return ERR_FORMAT;
    if (const int32_t st = ReadExact(f, z->h, ZOO_FIXED); st != 0) return st;
    z->size = ZOO_FIXED;
    if (Load32(z->h + ZOO_TAG_AT) != ZOO_TAG) return ERR_FORMAT;
    if (z->h[ZOO_TYPE] != ZOO_TYPE_LONG) return 0;
    if (const int32_t st = ReadExact(f, z->h + ZOO_FIXED, ZOO_FIXED2 - ZOO_FIXED); st != 0) return st;
    const uint16_t var = Load16(z->h + ZOO_VAR_LENGTH);
    if (var > ZOO_VAR_MAX) return ERR_FORMAT;
    if (const int32_t st = ReadExact(f, z->h + ZOO_FIXED2, var); st != 0) return st;
    z->size = ZOO_FIXED2 + var;
    const uint16_t stored = Load16(z->h + ZOO_ENTRY_CRC);
    z->h[ZOO_ENTRY_CRC] = z->h[ZOO_ENTRY_CRC + 1] = 0;
    uint16_t crc = Crc16Update(z->h, ZOO_FIXED2, 0);
    if (var > 0) crc = Crc16Update(z->h + ZOO_FIXED2, var, crc);
    return crc == stored ? 0 : ERR_FORMAT;
}

// The stored text of `n` bytes up to its first NUL, into `to` (HOST_PATH_MAX bytes).
bool ZooText(const uint8_t* p, size_t n, char* to)
{
    const void* nul = std::memchr(p, 0, n);
    const size_t len = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
    if (len >= HOST_PATH_MAX) return false;
    std::memcpy(to, p, len);
    to[len] = '\0';
    return true;
}

// The entry's path: the long name and directory of a type-2 entry where it has them, else
// the short name. Separators become `\`.
int32_t ZooTakeName(const ZooEntry& z, EntryRecord* e)
{
    char name[HOST_PATH_MAX];
    char dir[HOST_PATH_MAX] = "";
    ZooText(z.h + ZOO_NAME, ZOO_NAME_SIZE, name);
    if (z.h[ZOO_TYPE] == ZOO_TYPE_LONG && z.size >= ZOO_FIXED2 + ZOO_VAR_NAMES) {
        const uint8_t* v = z.h + ZOO_FIXED2;
        const uint32_t nameLength = v[0], dirLength = v[1];
        if (ZOO_VAR_NAMES + nameLength + dirLength > z.size - ZOO_FIXED2) return ERR_FORMAT;
        if (nameLength > 0 && !ZooText(v + ZOO_VAR_NAMES, nameLength, name)) return ERR_FORMAT;
        if (dirLength > 0 && !ZooText(v + ZOO_VAR_NAMES + nameLength, dirLength, dir)) return ERR_FORMAT;
    }
    char path[2 * HOST_PATH_MAX + 1];
    const size_t d = std::strlen(dir);
    std::memcpy(path, dir, d);
    size_t n = d;
    if (d > 0 && dir[d - 1] != '/' && dir[d - 1] != '\\') path[n++] = '\\';
    std::memcpy(path + n, name, std::strlen(name) + 1);
    for (char* p = path; *p; p = const_cast<char*>(TextNext(p)))
        if (*p == '/') *p = '\\';
    if (!ReaderNameFits(path) || std::strlen(path) >= HOST_PATH_MAX) return ERR_FORMAT;
    char split[HOST_PATH_MAX];
    PathSplit(path, split, e->name);
    if (!e->name[0]) return ERR_FORMAT;
    return EntrySetPath(e, split);
}

int32_t ZooTakeEntry(const ZooEntry& z, uint32_t at, EntryRecord* e)
{
    const uint8_t* h = z.h;
    if (const int32_t st = ZooTakeName(z, e); st != 0) return st;
    e->headerOffset = at;
    e->dataOffset = Load32(h + ZOO_DATA);
    e->packedSize = static_cast<int32_t>(Load32(h + ZOO_PACKED_SIZE));
    e->unpackedSize = static_cast<int32_t>(Load32(h + ZOO_UNPACKED_SIZE));
    e->crc = Load16(h + ZOO_FILE_CRC);
    e->dosDate = Load16(h + ZOO_DATE);
    e->dosTime = Load16(h + ZOO_TIME);
    e->methodVariant = 0;
    switch (h[ZOO_METHOD]) {
    case 0: e->methodCode = MC_STORED; break;
    case 1: e->methodCode = MC_ZOO_LZW; break;
    case 2:
        e->methodCode = MC_LHA;
        e->methodVariant = LHA5;
        break;
    default: e->methodCode = MC_UNSUPPORTED; break;
    }
    return 0;
}

}  // namespace

// Reads a ZOO archive at archiveStart; ERR_NO_ENTRIES when the bytes there do not start one.
int32_t ZooReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    const uint32_t start = a->archiveStart;
    if (!f || static_cast<uint32_t>(f->size) < start + ZOO_HEADER_SIZE) return ERR_NO_ENTRIES;
    const auto size = static_cast<uint32_t>(f->size);
    uint8_t head[ZOO_HEADER_SIZE];
    if (SeekTo(f, static_cast<int32_t>(start), 0) != static_cast<int32_t>(start)) return ERR_NO_ENTRIES;
    if (ReadExact(f, head, ZOO_HEADER_SIZE) != 0 || Load32(head + ZOO_HEADER_TAG) != ZOO_TAG) return ERR_NO_ENTRIES;
    auto* z = static_cast<ZooEntry*>(MemBlockAlloc(sizeof(ZooEntry)));
    if (!z) return ERR_MEMORY;
    const int32_t type = a->archiveType;
    a->archiveType = ARCTYPE_ZOO;
    // Offsets count from the archive's start. Each entry must lie after the one before it,
    // so the chain cannot loop and ends within the file.
    uint64_t at = static_cast<uint64_t>(start) + Load32(head + ZOO_HEADER_FIRST);
    uint64_t end = at;
    int32_t status = 0;
    bool first = true;
    for (;;) {
        if (at < static_cast<uint64_t>(start) + ZOO_HEADER_SIZE || at + ZOO_FIXED > size) {
            status = ERR_FORMAT;
            break;
        }
        status = ZooReadEntry(slot, static_cast<uint32_t>(at), z);
        if (status != 0) break;
        end = std::max<uint64_t>(end, at + z->size);
        const uint32_t next = Load32(z->h + ZOO_NEXT);
        if (next == 0) break;  // the chain's closing entry
        if (z->h[ZOO_DELETED] == 0) {
            auto* e = static_cast<EntryRecord*>(MemBlockAlloc(sizeof(EntryRecord)));
            if (!e) {
                status = ERR_MEMORY;
                break;
            }
            EntryInit(e, 1);
            status = ZooTakeEntry(*z, static_cast<uint32_t>(at), e);
            if (status == 0) {
                e->dataOffset += start;
                end = std::max<uint64_t>(end, static_cast<uint64_t>(e->dataOffset) + static_cast<uint32_t>(e->packedSize));
                status = EntryAttach(a, &e);
            }
            if (status != 0) {
                EntryFree(e);
                break;
            }
        }
        first = false;
        const uint64_t nextAt = static_cast<uint64_t>(start) + next;
        if (nextAt < at + z->size) {  // a chain that points back, or into the entry itself
            status = ERR_FORMAT;
            break;
        }
        at = nextAt;
    }
    MemBlockFree(z);
    // A damaged entry after the first ends the listing before it; the entries read stand.
    if (status == ERR_FORMAT && !first && a->entryCount > a->partFirst) status = 0;
    if (status == 0 && a->entryCount == a->partFirst) status = ERR_NO_ENTRIES;
    if (status == 0) {
        a->archiveEnd = static_cast<uint32_t>(std::min<uint64_t>(end, size));
    } else {
        ArchiveFreeEntries(a);
        a->archiveType = type;
        if (status == ERR_FORMAT) status = ERR_NO_ENTRIES;
    }
    return status;
}
