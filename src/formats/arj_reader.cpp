// The ARJ directory (extended rules): a main header, then one local header before each
// file's data, up to a header of size 0. Each header is the id 60 EA, the size of its basic
// header, the basic header, its CRC-32 and a chain of extended headers; a file's data
// follows. An archive behind a self-extracting program is found by scanning the file's start
// for a main header whose CRC holds.
#include <cstring>

#include "base/archive_io.h"
#include "check/crc.h"
#include "formats/readers.h"
#include "host/memory.h"
#include "host/paths.h"
#include "host/platform.h"

namespace {

constexpr uint8_t ARJ_ID0 = 0x60;
constexpr uint8_t ARJ_ID1 = 0xEA;
constexpr int ARJ_LEAD = 4;                // the id and the basic header's size
constexpr uint16_t ARJ_BASIC_MAX = 2600;   // the largest basic header ARJ writes
constexpr int ARJ_CRC_SIZE = 4;

// Basic header fields; the name starts at the first-header size, the comment follows it.
constexpr int ARJ_FIRST_SIZE = 0;
constexpr int ARJ_HOST_OS = 3;
constexpr int ARJ_FLAGS = 4;
constexpr int ARJ_METHOD = 5;
constexpr int ARJ_FILE_TYPE = 6;
constexpr int ARJ_TIME = 8;  // DOS time, then DOS date; from a Unix host a Unix time
constexpr int ARJ_DATE = 10;
constexpr int ARJ_PACKED_SIZE = 12;
constexpr int ARJ_UNPACKED_SIZE = 16;
constexpr int ARJ_FILE_CRC = 20;
constexpr int ARJ_ACCESS_MODE = 26;
constexpr int ARJ_FIRST_MIN = 30;

constexpr uint8_t ARJ_FLAG_GARBLED = 0x01;

constexpr uint8_t ARJ_TYPE_COMMENT = 2;  // the main header's type
constexpr uint8_t ARJ_TYPE_DIRECTORY = 3;
constexpr uint8_t ARJ_TYPE_VOLUME_LABEL = 4;
constexpr uint8_t ARJ_TYPE_CHAPTER_LABEL = 5;

// Host systems whose access mode holds DOS attributes: MS-DOS, OS/2, Windows 95, Win32.
bool ArjDosHost(uint8_t os) { return os == 0 || os == 5 || os == 10 || os == 11; }
constexpr uint16_t DOS_ATTRIBUTES = 0x37;
constexpr uint8_t ARJ_HOST_UNIX = 2;

// MC_ARJ variants.
constexpr uint16_t ARJ_LZH = 7;
constexpr uint16_t ARJ_FASTEST = 4;

// Scanning for an archive behind a prefix: how far in it may start, how many header bytes the
// candidates' CRCs may cover in all, and how many candidates whose CRC holds are read.
constexpr int32_t ARJ_SCAN_LIMIT = 1 << 20;
constexpr int32_t ARJ_SCAN_CHECK_BUDGET = 16 << 20;
constexpr int ARJ_SCAN_BLOCK = 0x4000;
constexpr int ARJ_SCAN_ATTEMPTS = 16;


uint32_t ArjCrc32(const uint8_t* p, uint16_t n) { return ~Crc32Update(p, n, 0xFFFFFFFFu); }

// One header as read: the basic header and where the name and comment lie in it.
struct ArjHeader {
    uint8_t h[ARJ_BASIC_MAX + ARJ_CRC_SIZE];
    uint16_t size;     // of the basic header; 0 is the archive's end
    uint16_t nameAt, commentAt;
};

// The basic header's fields must fit it, and its name and comment end inside it.
bool ArjBasicSane(ArjHeader* hd)
{
    const uint8_t first = hd->h[ARJ_FIRST_SIZE];
    if (first < ARJ_FIRST_MIN || first >= hd->size) return false;
    const void* nameEnd = std::memchr(hd->h + first, 0, hd->size - first);
    if (!nameEnd) return false;
    const auto commentAt = static_cast<uint16_t>(static_cast<const uint8_t*>(nameEnd) - hd->h + 1);
    if (commentAt >= hd->size || !std::memchr(hd->h + commentAt, 0, hd->size - commentAt)) return false;
    hd->nameAt = first;
    hd->commentAt = commentAt;
    return true;
}

// Reads the header at the file's position: ERR_FORMAT when its id, size, CRC or fields are
// wrong. `hd->size` 0 is the end of the archive.
int32_t ArjReadBasic(HandleSlot* slot, ArjHeader* hd)
{
    FileRecord* f = slot->archive->file;
    uint8_t lead[ARJ_LEAD];
    if (const int32_t st = ReadExact(f, lead, ARJ_LEAD); st != 0) return st;
    if (lead[0] != ARJ_ID0 || lead[1] != ARJ_ID1) return ERR_FORMAT;
    hd->size = Load16(lead + 2);
    if (hd->size == 0) return 0;
    if (hd->size > ARJ_BASIC_MAX) return ERR_FORMAT;
    if (const int32_t st = ReadExact(f, hd->h, static_cast<uint16_t>(hd->size + ARJ_CRC_SIZE)); st != 0)
        return st;
    if (ArjCrc32(hd->h, hd->size) != Load32(hd->h + hd->size)) return ERR_FORMAT;
    return ArjBasicSane(hd) ? 0 : ERR_FORMAT;
}

// Passes over the extended headers after a basic header: each a 2-byte size (0 ends them),
// its data and its CRC-32. They must end inside the file.
int32_t ArjSkipExtended(HandleSlot* slot)
{
    FileRecord* f = slot->archive->file;
    for (;;) {
        uint8_t b[2];
        if (const int32_t st = ReadExact(f, b, 2); st != 0) return st;
        const uint16_t size = Load16(b);
        if (size == 0) return 0;
        const int32_t at = FileRecordTell(f);
        if (at < 0) return at;
        if (static_cast<int64_t>(at) + size + ARJ_CRC_SIZE > f->size) return ERR_FORMAT;
        if (const int32_t pos = SkipForward(f, size + ARJ_CRC_SIZE); pos <= 0) return pos < 0 ? pos : ERR_FORMAT;
    }
}

void ArjMethod(uint8_t method, EntryRecord* e)
{
    e->methodVariant = 0;
    if (method == 0) e->methodCode = MC_STORED;
    else if (method <= 3) {
        e->methodCode = MC_ARJ;
        e->methodVariant = ARJ_LZH;
    } else if (method == 4) {
        e->methodCode = MC_ARJ;
        e->methodVariant = ARJ_FASTEST;
    } else e->methodCode = MC_UNSUPPORTED;
}

// Fills an entry from a local header; the file is at the first byte after its extended
// headers. `*listed` is false for a header that names no file (a volume or chapter label).
int32_t ArjTakeEntry(HandleSlot* slot, const ArjHeader& hd, EntryRecord* e, bool* listed)
{
    FileRecord* f = slot->archive->file;
    const uint8_t* h = hd.h;
    const uint8_t type = h[ARJ_FILE_TYPE];
    *listed = type != ARJ_TYPE_VOLUME_LABEL && type != ARJ_TYPE_CHAPTER_LABEL && type != ARJ_TYPE_COMMENT;
    char name[HOST_PATH_MAX + 1];
    const size_t n = std::strlen(reinterpret_cast<const char*>(h + hd.nameAt));
    if (n + 1 >= HOST_PATH_MAX) return ERR_FORMAT;
    std::memcpy(name, h + hd.nameAt, n + 1);
    for (char* p = name; *p; p = const_cast<char*>(TextNext(p)))
        if (*p == '/') *p = '\\';
    if (!ReaderNameFits(name)) return ERR_FORMAT;
    const bool directory = type == ARJ_TYPE_DIRECTORY;
    if (directory && name[n - 1] != '\\') {  // a directory is its path with nothing after it
        name[n] = '\\';
        name[n + 1] = '\0';
    }
    char dir[HOST_PATH_MAX];
    PathSplit(name, dir, e->name);
    if (!directory && !e->name[0]) return ERR_FORMAT;
    if (const int32_t st = EntrySetPath(e, dir); st != 0) return st;
    ArjMethod(h[ARJ_METHOD], e);
    e->encrypted = (h[ARJ_FLAGS] & ARJ_FLAG_GARBLED) ? 1 : 0;
    if (h[ARJ_HOST_OS] == ARJ_HOST_UNIX) {
        DosFromUnix(Load32(h + ARJ_TIME), &e->dosDate, &e->dosTime);
    } else {
        e->dosTime = Load16(h + ARJ_TIME);
        e->dosDate = Load16(h + ARJ_DATE);
    }
    e->crc = Load32(h + ARJ_FILE_CRC);
    e->packedSize = static_cast<int32_t>(Load32(h + ARJ_PACKED_SIZE));
    e->unpackedSize = static_cast<int32_t>(Load32(h + ARJ_UNPACKED_SIZE));
    if (ArjDosHost(h[ARJ_HOST_OS])) e->attributes = Load16(h + ARJ_ACCESS_MODE) & DOS_ATTRIBUTES;
    const int32_t at = FileRecordTell(f);
    if (at < 0) return at;
    e->dataOffset = static_cast<uint32_t>(at);
    if (directory) {
        e->attributes |= VLD_ATTR_DIRECTORY;
        e->packedSize = e->unpackedSize = 0;
        e->crc = 0;
    }
    return 0;
}

// Whether a main header whose CRC holds starts at `at`; `*budget` pays for the bytes its CRC
// covers.
bool ArjMainHeaderAt(HandleSlot* slot, int32_t at, int32_t* budget, ArjHeader* hd)
{
    FileRecord* f = slot->archive->file;
    if (SeekTo(f, at, 0) != at) return false;
    uint8_t lead[ARJ_LEAD];
    if (ReadExact(f, lead, ARJ_LEAD) != 0) return false;
    const uint16_t size = Load16(lead + 2);
    if (lead[0] != ARJ_ID0 || lead[1] != ARJ_ID1 || size == 0 || size > ARJ_BASIC_MAX) return false;
    *budget -= size;
    if (*budget < 0 || SeekTo(f, at, 0) != at) return false;
    return ArjReadBasic(slot, hd) == 0 && hd->size != 0 && hd->h[ARJ_FILE_TYPE] == ARJ_TYPE_COMMENT;
}

// Reads the archive whose main header, already read into `hd`, ends at the file's position.
int32_t ArjReadFrom(HandleSlot* slot, ArjHeader* hd)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    if (const int32_t st = ArjSkipExtended(slot); st != 0) return st;
    // The archive's comment, kept once its entries have been read.
    char* comment = nullptr;
    if (const char* text = reinterpret_cast<const char*>(hd->h + hd->commentAt); text[0]) {
        const size_t n = std::strlen(text);
        comment = static_cast<char*>(MemBlockAlloc(static_cast<uint32_t>(n + 1)));
        if (!comment) return ERR_MEMORY;
        std::memcpy(comment, text, n + 1);
    }
    int32_t status = 0;
    for (;;) {
        const int32_t headerAt = FileRecordTell(f);
        if (headerAt < 0) {
            status = headerAt;
            break;
        }
        status = ArjReadBasic(slot, hd);
        if (status == 0 && hd->size == 0) {
            a->archiveEnd = static_cast<uint32_t>(headerAt + ARJ_LEAD);
            break;
        }
        if (status == 0) status = ArjSkipExtended(slot);
        if (status != 0) {
            // A header that does not read after the first entry is junk after the archive,
            // or damage: the listing ends before it.
            if (status == ERR_FORMAT && a->entryCount > a->partFirst) {
                status = 0;
                a->archiveEnd = static_cast<uint32_t>(headerAt);
            }
            break;
        }
        auto* e = static_cast<EntryRecord*>(MemBlockAlloc(sizeof(EntryRecord)));
        if (!e) {
            status = ERR_MEMORY;
            break;
        }
        EntryInit(e, 1);
        e->headerOffset = static_cast<uint32_t>(headerAt);
        bool listed = false;
        status = ArjTakeEntry(slot, *hd, e, &listed);
        const int64_t dataEnd = static_cast<int64_t>(e->dataOffset) + Load32(hd->h + ARJ_PACKED_SIZE);
        if (status == 0 && listed) status = EntryAttach(a, &e);
        if (status != 0 || !listed) EntryFree(e);
        if (status != 0) break;
        // Data that runs past the file is listed (it decodes as cut); nothing can follow it.
        if (dataEnd >= f->size) {
            a->archiveEnd = static_cast<uint32_t>(f->size);
            break;
        }
        const auto next = static_cast<int32_t>(dataEnd);
        if (const int32_t pos = SeekTo(f, next, 0); pos != next) {
            status = pos < 0 ? pos : ERR_FORMAT;
            break;
        }
    }
    if (status == 0 && a->entryCount == a->partFirst) status = ERR_NO_ENTRIES;
    if (status == 0 && comment) {
        StringFree(a->comment);
        a->comment = comment;
        comment = nullptr;
    }
    MemBlockFree(comment);
    return status;
}

}  // namespace

// Reads an ARJ archive at archiveStart, or else behind a prefix of up to ARJ_SCAN_LIMIT
// bytes; ERR_NO_ENTRIES when there is none with entries.
int32_t ArjReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    if (!f || f->size == 0) return ERR_NO_ENTRIES;
    auto* hd = static_cast<ArjHeader*>(MemBlockAlloc(sizeof(ArjHeader)));
    auto* block = static_cast<uint8_t*>(MemBlockAlloc(ARJ_SCAN_BLOCK));
    if (!hd || !block) {
        MemBlockFree(hd);
        MemBlockFree(block);
        return ERR_MEMORY;
    }
    const int32_t origin = static_cast<int32_t>(a->archiveStart);
    const int32_t type = a->archiveType;
    const int32_t limit = f->size - origin < ARJ_SCAN_LIMIT ? f->size : origin + ARJ_SCAN_LIMIT;
    int32_t budget = ARJ_SCAN_CHECK_BUDGET;
    int attempts = 0;
    int32_t status = ERR_NO_ENTRIES;
    for (int32_t pos = origin; pos < limit && attempts < ARJ_SCAN_ATTEMPTS && budget > 0;) {
        if (SeekTo(f, pos, 0) != pos) break;
        const int32_t got = ReadSome(f, block, ARJ_SCAN_BLOCK);
        if (got < ARJ_LEAD) break;
        for (int32_t i = 0; i + ARJ_LEAD <= got && pos + i < limit; ++i) {
            if (block[i] != ARJ_ID0 || block[i + 1] != ARJ_ID1) continue;
            const uint16_t size = Load16(block + i + 2);
            if (size < ARJ_FIRST_MIN || size > ARJ_BASIC_MAX) continue;
            const int32_t at = pos + i;
            if (!ArjMainHeaderAt(slot, at, &budget, hd)) {
                if (budget <= 0) break;
                continue;
            }
            ++attempts;
            a->archiveType = ARCTYPE_ARJ;
            a->archiveStart = static_cast<uint32_t>(at);
            a->archiveEnd = 0;
            status = ArjReadFrom(slot, hd);
            if (status == 0 || status == ERR_MEMORY || attempts >= ARJ_SCAN_ATTEMPTS) break;
            ArchiveFreeEntries(a);
            status = ERR_NO_ENTRIES;
        }
        if (status == 0 || status == ERR_MEMORY) break;
        pos += got - ARJ_LEAD + 1;
    }
    MemBlockFree(hd);
    MemBlockFree(block);
    if (status != 0) {
        ArchiveFreeEntries(a);
        a->archiveStart = static_cast<uint32_t>(origin);
        a->archiveEnd = 0;
        a->archiveType = type;
    }
    return status;
}
