// The LHA directory: level-0 and level-1 headers one after the other; the first header
// that does not look like one ends the directory. Directory headers ("-lhd-") are listed
// as directory entries; symbolic links among them are passed over. Archives opened with the
// extended rules also take level-2 and level-3 headers, level-0 headers of any length or
// without their CRC field, LArc methods, and junk after the last header; and an archive
// behind any prefix is found by scanning for a header whose check holds.
#include <cstdio>
#include <cstring>

#include "base/archive_io.h"
#include "check/crc.h"
#include "formats/readers.h"
#include "host/memory.h"
#include "host/paths.h"
#include "host/platform.h"

namespace {

// CRC-16 over a header of any length (the CRC's own update takes at most 64 KiB - 1 bytes).
uint16_t Crc16Of(const uint8_t* p, uint32_t n)
{
    uint16_t crc = 0;
    for (uint32_t done = 0; done < n;) {
        const auto part = static_cast<uint16_t>(n - done > 0xFFFF ? 0xFFFF : n - done);
        crc = Crc16Update(p + done, part, crc);
        done += part;
    }
    return crc;
}

// Base header of levels 0 and 1; the header size counts the bytes from offset 2.
constexpr int LHA_HEADER_SIZE = 0;
constexpr int LHA_CHECKSUM = 1;
constexpr int LHA_METHOD = 2;         // "-lh", a digit, "-"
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
constexpr int LHA0_SHORT = 20;        // n + 20: a level-0 header without its CRC field (extended rules)

// Base header of levels 2 and 3 (extended rules): the method and sizes where levels 0 and 1
// have them, a Unix time, then the CRC, the system id and the size of the first extended
// header. Level 2 gives the whole header's size in 16 bits at offset 0; level 3 has the
// word size 4 there and the whole header's size in 32 bits.
constexpr int LHA2_UNIX_TIME = 15;
constexpr int LHA2_CRC = 21;
constexpr int LHA2_EXT_SIZE = 24;
constexpr int LHA2_BASE = 26;
constexpr int LHA3_HEADER_SIZE = 24;
constexpr int LHA3_EXT_SIZE = 28;
constexpr int LHA3_BASE = 32;
constexpr int LHA3_WORD_SIZE = 4;
constexpr uint32_t LHA3_HEADER_MAX = 0xFFFF;  // real level-3 headers are a few hundred bytes

// Extended header types read at levels 2 and 3 besides those of level 1.
constexpr uint8_t EXT_HEADER_CRC = 0;   // CRC-16 of the whole header, taken with this field zero
constexpr uint8_t EXT_FILENAME = 1;

// MC_LARC variants.

// Scanning for an archive behind a prefix (extended rules): how far in an archive may start,
// and how many bytes the candidates' checks may read in all, so that any file costs at most
// a bounded multiple of that distance.
constexpr int32_t SCAN_LIMIT = 4 << 20;
constexpr int32_t SCAN_CHECK_BUDGET = 16 << 20;
constexpr int SCAN_BLOCK = 0x4000;
constexpr int SCAN_ATTEMPTS = 16;      // candidates whose directory is tried

// What the checks of the headers after those passed over by their size fields may read in
// one directory (each costs at most the header it finds): real archives never come near it.
constexpr int32_t PASS_OVER_BUDGET = 16 << 20;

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
    bool crcAbsent;      // a level-0 header two bytes short: no CRC field
    int32_t methodCode;
    uint16_t methodVariant;
    uint16_t crc, dosTime, dosDate;
};

bool Alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A method id as archivers of the family write them: "-", three letters or digits, "-".
bool LhaIdShape(const uint8_t* id5)
{
    const char* id = reinterpret_cast<const char*>(id5);
    return id[0] == '-' && Alnum(id[1]) && Alnum(id[2]) && Alnum(id[3]) && id[4] == '-';
}

// The method id at offset 2: "-lh" and a digit or "d"; with the extended rules also LArc's
// "-lzs-", "-lz5-" and "-lz4-", PMarc's stored "-pm0-", and any other id of the family's
// shape as a method that is listed but not decoded. Letters are compared without regard to case.
bool LhaMethod(const uint8_t* id5, bool extended, LhaBase* b)
{
    const char* id = reinterpret_cast<const char*>(id5);
    b->directory = false;
    if (extended && LhaIdShape(id5) && !(Lower(id[1]) == 'l' && (Lower(id[2]) == 'h' || Lower(id[2]) == 'z'))) {
        const bool pm0 = Lower(id[1]) == 'p' && Lower(id[2]) == 'm' && id[3] == '0';
        b->methodCode = pm0 ? MC_STORED : MC_UNSUPPORTED;
        b->methodVariant = 0;
        return true;
    }
    if (id[0] != '-' || Lower(id[1]) != 'l' || id[4] != '-') return false;
    const char k = Lower(id[2]), m = Lower(id[3]);
    if (k == 'h' && m == 'd') {
        b->directory = true;
        b->methodCode = MC_STORED;
        b->methodVariant = 0;
        return true;
    }
    if (k == 'h' && m >= '0' && m <= '9') {
        b->methodVariant = static_cast<uint16_t>(m - '0');
        b->methodCode = m == '0' ? MC_STORED : MC_LHA;
        return true;
    }
    if (!extended || !LhaIdShape(id5)) return false;
    if (k != 'z') {  // "-lh" and a letter no archiver defines
        b->methodCode = MC_UNSUPPORTED;
        b->methodVariant = 0;
        return true;
    }
    if (m == '4') {  // LArc's stored method
        b->methodCode = MC_STORED;
        b->methodVariant = 0;
        return true;
    }
    if (m == 's' || m == '5') {
        b->methodCode = MC_LARC;
        b->methodVariant = m == 's' ? MC_VARIANT_LZS : MC_VARIANT_LZ5;
        return true;
    }
    b->methodCode = MC_UNSUPPORTED;  // another LArc id
    b->methodVariant = 0;
    return true;
}

// Reads the base header's rest and checks its sum; `*end` when the sum is wrong.
int32_t LhaReadBaseRest(HandleSlot* slot, LhaBase* b, bool* end)
{
    FileRecord* f = slot->archive->file;
    const auto rest = static_cast<uint16_t>(b->headerSize + LHA_SUM_FROM - LHA_BASE);
    if (const int32_t st = ReadExact(f, b->h + LHA_BASE, rest); st != 0) return st;
    uint8_t sum = 0;
    for (int i = LHA_SUM_FROM; i < b->headerSize + LHA_SUM_FROM; ++i) sum = static_cast<uint8_t>(sum + b->h[i]);
    *end = sum != b->h[LHA_CHECKSUM];
    return 0;
}

// The stored name up to its first NUL (some archivers leave bytes after it), split into
// directory part and file name. A directory header may leave the name to its directory
// extended header; `*link` for a symbolic link, which is not listed.
int32_t LhaTakeName(const LhaBase& b, const uint8_t* stored, uint16_t n, EntryRecord* e, char* dir, bool* link,
                    bool extended)
{
    char name[HOST_PATH_MAX];
    if (n >= sizeof name) {
        if (!extended) return ERR_FORMAT;
        n = sizeof name - 1;  // a level-2 or level-3 name too long to keep is cut to the limit
    }
    std::memcpy(name, stored, n);
    name[n] = '\0';
    *link = b.directory && std::strchr(name, '|') != nullptr;
    // A directory header may leave its name to the directory extended header; under the
    // extended rules so may an empty file, which some archivers write for a directory.
    if (!((b.directory || extended) && name[0] == '\0') && !ReaderNameFits(name)) return ERR_FORMAT;
    PathSplit(name, dir, e->name);
    return 0;
}

// The base fields that levels 0 and 1 keep at the same offsets.
void LhaTakeLevel01(LhaBase* b)
{
    b->crc = b->crcAbsent ? 0 : Load16(b->h + LHA_NAME + b->nameLength + LHA_CRC_AFTER_NAME);
    b->dosTime = Load16(b->h + LHA_TIME);
    b->dosDate = Load16(b->h + LHA_DATE);
}

// Choice: an entry without a name it can keep is listed as "unnamed-" and its index in the
// listing, so that its data is offered like any other entry's.
void LhaNameReplace(const ArchiveRecord* a, EntryRecord* e)
{
    std::snprintf(e->name, sizeof e->name, "unnamed-%u", static_cast<unsigned>(a->entryCount));
}

// Fills the fields both levels share and skips the entry's data (for a link, only skips it).
int32_t LhaFinish(HandleSlot* slot, const LhaBase& b, EntryRecord* e, int64_t packed, uint8_t attribute,
                  const char* dir, bool link)
{
    FileRecord* f = slot->archive->file;
    if (packed < 0 || packed > 0x7FFFFFFF) return ERR_FORMAT;  // extended headers larger than the stored size
    if (link) {
        const int32_t pos = SkipForward(f, static_cast<int32_t>(packed));
        return pos > 0 ? 0 : (pos < 0 ? pos : ERR_FORMAT);
    }
    // Under the extended rules a file (or a directory header) without a name that stands
    // alone gets one made for it rather than refusing the archive.
    const bool namedDirectory = dir[0] && (b.directory || (packed == 0 && Load32(b.h + LHA_UNPACKED_SIZE) == 0));
    if (!e->name[0] && slot->archive->extended && !namedDirectory) LhaNameReplace(slot->archive, e);
    if (!e->name[0]) {
        // Only a directory goes without a file name (a file without one is an empty
        // directory as some archivers store it), and it needs a directory name.
        if (!dir[0]) return ERR_FORMAT;
        if (!b.directory && (packed != 0 || Load32(b.h + LHA_UNPACKED_SIZE) != 0)) return ERR_FORMAT;
        e->attributes = VLD_ATTR_DIRECTORY;
    }
    e->crc = b.crc;
    e->crcAbsent = b.crcAbsent ? 1 : 0;
    e->unpackedSize = static_cast<int32_t>(Load32(b.h + LHA_UNPACKED_SIZE));
    e->packedSize = static_cast<int32_t>(packed);
    e->dosTime = b.dosTime;
    e->dosDate = b.dosDate;
    e->attributes |= attribute;
    if (b.directory) e->attributes |= VLD_ATTR_DIRECTORY;
    e->methodVariant = b.methodVariant;
    e->methodCode = b.methodCode;
    const int32_t dataAt = FileRecordTell(f);
    if (dataAt < 0) return dataAt;
    e->dataOffset = static_cast<uint32_t>(dataAt);
    if (const int32_t st = EntrySetPath(e, dir); st != 0) return st;
    const int32_t pos = SkipForward(f, static_cast<int32_t>(packed));
    if (b.directory) e->packedSize = e->unpackedSize = e->crc = 0;  // a directory holds no data
    return pos > 0 ? 0 : (pos < 0 ? pos : ERR_FORMAT);
}

int32_t LhaReadLevel0(HandleSlot* slot, LhaBase* b, EntryRecord* e, bool* end, bool* link)
{
    // The extended rules take any longer header (the extra bytes, such as the Unix
    // extension of some archivers, are not used).
    if (!slot->archive->extended && b->headerSize > b->nameLength + LHA0_MINIMUM + LHA0_SLACK) return ERR_FORMAT;
    if (const int32_t st = LhaReadBaseRest(slot, b, end); st != 0 || *end) return st;
    char dir[HOST_PATH_MAX];
    const bool extended = slot->archive->extended != 0;
    if (const int32_t st = LhaTakeName(*b, b->h + LHA_NAME, b->nameLength, e, dir, link, extended); st != 0) return st;
    LhaTakeLevel01(b);
    return LhaFinish(slot, *b, e, Load32(b->h + LHA_PACKED_SIZE), b->h[LHA_ATTRIBUTE], dir, *link);
}

// A directory extended header's data: components separated by bytes 0xFF; it replaces the
// directory part taken from the name. `d` has room for a closing separator. Under the
// extended rules the directory name ends at a NUL, as a stored name does.
int32_t LhaTakeDirectory(char* d, uint16_t length, bool directory, char* dir, bool* link, bool extended)
{
    if (length >= EXT_DIRECTORY_MAX) return ERR_FORMAT;
    d[length] = '\0';
    if (std::strlen(d) != length && !extended) return ERR_FORMAT;
    if (!d[0]) {  // only a NUL: no directory
        dir[0] = '\0';
        return 0;
    }
    for (char* p = d; *p; p = const_cast<char*>(TextNext(p)))
        if (static_cast<uint8_t>(*p) == 0xFF) *p = '\\';
    if (directory && std::strchr(d, '|')) *link = true;
    if (!*link && !PathCheckSyntax(d)) return ERR_FORMAT;
    // A last component without its closing separator still names a directory.
    if (!PathAddBackslash(d, EXT_DIRECTORY_MAX + 4)) return ERR_FORMAT;
    std::memcpy(dir, d, std::strlen(d) + 1);
    return 0;
}

// Reads one extended header's type and data; `*next` is the size of the one after it. A
// directory header whose directory name holds "|" is a symbolic link (`*link`). Under the
// extended rules a header of only its type and the next size (no data) is passed over, as
// at levels 2 and 3.
int32_t LhaReadExtended(HandleSlot* slot, uint16_t size, bool directory, char* dir, uint8_t* attribute, bool* link,
                        uint16_t* next)
{
    FileRecord* f = slot->archive->file;
    if (size < EXT_OVERHEAD || (size == EXT_OVERHEAD && !slot->archive->extended)) return ERR_FORMAT;
    uint8_t type;
    if (const int32_t st = ReadExact(f, &type, 1); st != 0) return st;
    const auto length = static_cast<uint16_t>(size - EXT_OVERHEAD);
    if (length == 0) {
        // A header without data changes nothing.
    } else if (type == EXT_DIRECTORY) {
        if (length >= EXT_DIRECTORY_MAX) return ERR_FORMAT;
        char d[EXT_DIRECTORY_MAX + 4];
        if (const int32_t st = ReadExact(f, d, length); st != 0) return st;
        if (const int32_t st = LhaTakeDirectory(d, length, directory, dir, link, slot->archive->extended != 0);
            st != 0)
            return st;
    } else if (type == EXT_ATTRIBUTE) {
        if (length != EXT_ATTRIBUTE_LENGTH) return ERR_FORMAT;
        uint8_t attr[EXT_ATTRIBUTE_LENGTH];
        if (const int32_t st = ReadExact(f, attr, EXT_ATTRIBUTE_LENGTH); st != 0) return st;
        *attribute = attr[0];
    } else {
        if (const int32_t pos = SkipForward(f, length); pos <= 0) return pos < 0 ? pos : ERR_FORMAT;
    }
    uint8_t b[2];
    if (const int32_t st = ReadExact(f, b, 2); st != 0) return st;
    *next = Load16(b);
    return 0;
}

int32_t LhaReadLevel1(HandleSlot* slot, LhaBase* b, EntryRecord* e, bool* end, bool* link)
{
    if (b->headerSize != b->nameLength + LHA1_MINIMUM) return ERR_FORMAT;
    if (const int32_t st = LhaReadBaseRest(slot, b, end); st != 0 || *end) return st;
    char dir[HOST_PATH_MAX];
    const bool extended = slot->archive->extended != 0;
    if (const int32_t st = LhaTakeName(*b, b->h + LHA_NAME, b->nameLength, e, dir, link, extended); st != 0) return st;
    LhaTakeLevel01(b);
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

// Levels 2 and 3: walks the extended headers of a whole header in memory. The result is
// ERR_FORMAT for a chain that does not fit the header, else 0; `*crcAt` is the offset of the
// header CRC (-1 when the header has none) and `*holds` whether the CRC matches. The CRC
// is computed with its own two bytes zero; they are restored afterwards.
int32_t LhaWalk23(uint8_t* h, uint32_t total, int level, int64_t* crcAt, bool* holds)
{
    const uint32_t width = level == 3 ? 4 : 2;
    const uint32_t overhead = 1 + width;
    uint32_t pos = level == 3 ? LHA3_BASE : LHA2_BASE;
    uint32_t next = level == 3 ? Load32(h + LHA3_EXT_SIZE) : Load16(h + LHA2_EXT_SIZE);
    *crcAt = -1;
    *holds = false;
    while (next != 0) {
        if (next < overhead || next > total - pos) return ERR_FORMAT;  // empty data is allowed here
        if (h[pos] == EXT_HEADER_CRC && next - overhead >= 2 && *crcAt < 0) *crcAt = pos + 1;
        pos += next;
        next = width == 4 ? Load32(h + pos - 4) : Load16(h + pos - 2);
    }
    if (*crcAt >= 0) {
        uint8_t* c = h + *crcAt;
        const uint16_t stored = Load16(c);
        const uint8_t c0 = c[0], c1 = c[1];
        c[0] = c[1] = 0;
        *holds = Crc16Of(h, total) == stored;
        c[0] = c0;
        c[1] = c1;
    }
    return 0;
}

// Takes name, directory and attribute from the extended headers of a checked level-2 or
// level-3 header.
int32_t LhaParse23(const LhaBase& b, const uint8_t* h, EntryRecord* e, char* dir, uint8_t* attribute, bool* link)
{
    const bool l3 = b.level == 3;
    const uint32_t overhead = l3 ? 5 : 3;
    uint32_t pos = l3 ? LHA3_BASE : LHA2_BASE;
    uint32_t next = l3 ? Load32(h + LHA3_EXT_SIZE) : Load16(h + LHA2_EXT_SIZE);
    const uint8_t* name = nullptr;
    const uint8_t* dirData = nullptr;
    uint32_t nameLength = 0, dirLength = 0;
    while (next != 0) {
        const uint8_t type = h[pos];
        const uint8_t* data = h + pos + 1;
        const uint32_t length = next - overhead;
        if (type == EXT_FILENAME) {
            name = data;
            nameLength = length;
        } else if (type == EXT_DIRECTORY) {
            if (length >= EXT_DIRECTORY_MAX) return ERR_FORMAT;
            dirData = data;
            dirLength = length;
        } else if (type == EXT_ATTRIBUTE) {
            if (length != EXT_ATTRIBUTE_LENGTH) return ERR_FORMAT;
            *attribute = data[0];
        }
        pos += next;
        next = l3 ? Load32(h + pos - 4) : Load16(h + pos - 2);
    }
    static const uint8_t kNone[1] = {0};
    if (const int32_t st = LhaTakeName(b, name ? name : kNone, static_cast<uint16_t>(nameLength), e, dir, link, true);
        st != 0)
        return st;
    if (dirData) {
        char d[EXT_DIRECTORY_MAX + 4];
        std::memcpy(d, dirData, dirLength);
        return LhaTakeDirectory(d, static_cast<uint16_t>(dirLength), b.directory, dir, link, true);
    }
    return 0;
}

// Reads the rest of a level-2 or level-3 header whose first 22 bytes are in `b` into a
// fresh block of `*total` bytes; the caller frees it.
int32_t LhaReadWhole23(HandleSlot* slot, LhaBase* b, uint8_t** out, uint32_t* total)
{
    FileRecord* f = slot->archive->file;
    *out = nullptr;
    const bool l3 = b->level == 3;
    const int base = l3 ? LHA3_BASE : LHA2_BASE;
    if (const int32_t st = ReadExact(f, b->h + LHA_BASE, static_cast<uint16_t>(base - LHA_BASE)); st != 0)
        return st;
    *total = l3 ? Load32(b->h + LHA3_HEADER_SIZE) : Load16(b->h + LHA_HEADER_SIZE);
    if (*total < static_cast<uint32_t>(base) || *total > LHA3_HEADER_MAX) return ERR_FORMAT;
    auto* h = static_cast<uint8_t*>(MemBlockAlloc(*total));
    if (!h) return ERR_MEMORY;
    std::memcpy(h, b->h, base);
    if (const int32_t st = ReadExact(f, h + base, static_cast<uint16_t>(*total - base)); st != 0) {
        MemBlockFree(h);
        return st;
    }
    *out = h;
    return 0;
}

// Levels 2 and 3 (extended rules): the whole header is read, its CRC checked when it has
// one (a mismatch ends the directory, as a wrong checksum does at levels 0 and 1), then the
// name, directory and attribute are taken from its extended headers. The data follows the
// header; its stored size counts only the data.
int32_t LhaReadLevel23(HandleSlot* slot, LhaBase* b, EntryRecord* e, bool* end, bool* link)
{
    uint8_t* h = nullptr;
    uint32_t total = 0;
    if (const int32_t st = LhaReadWhole23(slot, b, &h, &total); st != 0) return st;
    int64_t crcAt = -1;
    bool holds = false;
    int32_t st = LhaWalk23(h, total, b->level, &crcAt, &holds);
    char dir[HOST_PATH_MAX] = "";
    uint8_t attribute = b->h[LHA_ATTRIBUTE];
    if (st == 0 && crcAt >= 0 && !holds) *end = true;
    else if (st == 0) st = LhaParse23(*b, h, e, dir, &attribute, link);
    MemBlockFree(h);
    if (st != 0 || *end) return st;
    b->crc = Load16(b->h + LHA2_CRC);
    DosFromUnix(Load32(b->h + LHA2_UNIX_TIME), &b->dosDate, &b->dosTime);
    return LhaFinish(slot, *b, e, Load32(b->h + LHA_PACKED_SIZE), attribute, dir, *link);
}

// Takes the first 22 bytes of a header: its level, method and sizes; false when they do
// not begin a header of a level and method these rules read.
bool LhaBaseLooksValid(LhaBase* b, bool extended)
{
    const uint8_t* h = b->h;
    b->headerSize = h[LHA_HEADER_SIZE];
    b->level = h[LHA_LEVEL];
    b->nameLength = h[LHA_NAME_LENGTH];
    b->crcAbsent = false;
    if (!LhaMethod(h + LHA_METHOD, extended, b)) return false;
    if (b->level > (extended ? 3 : 1)) return false;
    if (b->level == 2) return Load16(h + LHA_HEADER_SIZE) >= LHA2_BASE;
    if (b->level == 3) return Load16(h + LHA_HEADER_SIZE) == LHA3_WORD_SIZE;
    const int minimum = b->level == 0 ? b->nameLength + LHA0_MINIMUM : b->nameLength + LHA1_MINIMUM;
    if (extended && b->level == 0 && b->headerSize == b->nameLength + LHA0_SHORT) {
        b->crcAbsent = true;  // the name ends the header: no CRC field
        return true;
    }
    return b->headerSize >= minimum;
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
    const int32_t got = FileRecordRead(f, b.h, LHA_BASE);
    if (got < 0) return got;
    if (got < LHA_BASE || !LhaBaseLooksValid(&b, slot->archive->extended != 0)) {
        *end = true;
        return 0;
    }
    if (b.level >= 2) return LhaReadLevel23(slot, &b, e, end, link);
    return b.level == 0 ? LhaReadLevel0(slot, &b, e, end, link) : LhaReadLevel1(slot, &b, e, end, link);
}

// Whether a header whose check holds starts at `at` (the level-0/1 checksum, the level-2/3
// header CRC, which the scan requires); `*budget` pays for the bytes read.
bool LhaHeaderHoldsAt(HandleSlot* slot, int32_t at, int32_t* budget)
{
    FileRecord* f = slot->archive->file;
    if (SeekTo(f, at, 0) != at) return false;
    LhaBase b;
    if (ReadSome(f, b.h, LHA_BASE) != LHA_BASE || !LhaBaseLooksValid(&b, true)) return false;
    if (b.level >= 2) {
        // A level-2 header gives its size here; a level-3 one is paid for once it is read.
        *budget -= b.level == 3 ? LHA3_BASE : Load16(b.h + LHA_HEADER_SIZE);
        if (*budget < 0) return false;
        uint8_t* h = nullptr;
        uint32_t total = 0;
        if (LhaReadWhole23(slot, &b, &h, &total) != 0) return false;
        if (b.level == 3) *budget -= static_cast<int32_t>(total);
        int64_t crcAt = -1;
        bool holds = false;
        const bool ok = LhaWalk23(h, total, b.level, &crcAt, &holds) == 0 && crcAt >= 0 && holds;
        MemBlockFree(h);
        return ok;
    }
    *budget -= b.headerSize;
    bool end = false;
    return LhaReadBaseRest(slot, &b, &end) == 0 && !end;
}

// Lists a header passed over by its size fields from what of it can be read: the method,
// sizes, check value and time where its layout keeps them, the name where it fits in the
// header (else one is made), and the data after the extended headers when their chain
// fits the stored size (else right after the base header). The types of a level-1 chain
// are not taken. Extraction then judges the data by the check value, as for any entry.
int32_t LhaListPassedOver(HandleSlot* slot, LhaBase* b, int layout, int32_t at, int32_t length, EntryRecord* e,
                          bool* link)
{
    FileRecord* f = slot->archive->file;
    e->headerOffset = static_cast<uint32_t>(at);
    LhaMethod(b->h + LHA_METHOD, true, b);  // every id of the family's shape is taken under these rules
    b->level = b->h[LHA_LEVEL];
    b->headerSize = b->h[LHA_HEADER_SIZE];
    b->nameLength = b->h[LHA_NAME_LENGTH];
    b->crcAbsent = false;
    char dir[HOST_PATH_MAX] = "";
    uint8_t attribute = b->h[LHA_ATTRIBUTE];
    int64_t packed = Load32(b->h + LHA_PACKED_SIZE);
    int32_t dataAt = at + length;
    if (layout == 0) {
        if (const int32_t st = SeekExact(f, at); st != 0) return st;
        if (const int32_t st = ReadExact(f, b->h, static_cast<uint16_t>(length)); st != 0) return st;
        if (LHA_NAME + b->nameLength <= length)
            if (const int32_t st = LhaTakeName(*b, b->h + LHA_NAME, b->nameLength, e, dir, link, true); st != 0)
                return st;
        b->crcAbsent = LHA_NAME + b->nameLength + 2 > length;
        LhaTakeLevel01(b);
        if (b->level == 1) {
            int64_t used = 0;
            int32_t pos = dataAt;
            uint16_t next = Load16(b->h + length - 2);
            bool whole = true;
            while (next != 0 && whole) {
                whole = next >= EXT_OVERHEAD && used + next <= packed;
                if (!whole) break;
                pos += next;
                used += next;
                uint8_t size[2];
                whole = SeekTo(f, pos - 2, 0) == pos - 2 && ReadExact(f, size, 2) == 0;
                next = Load16(size);
            }
            if (whole) {
                dataAt = pos;
                packed -= used;
            }
        }
    } else {
        b->crc = Load16(b->h + LHA2_CRC);
        DosFromUnix(Load32(b->h + LHA2_UNIX_TIME), &b->dosDate, &b->dosTime);
        if (b->level == 2 || b->level == 3) {  // name, directory and attribute when the chain fits
            const int32_t rest = at + LHA_BASE;
            if (const int32_t st = SeekExact(f, rest); st != 0) return st;
            uint8_t* h = nullptr;
            uint32_t total = 0;
            const int32_t st = LhaReadWhole23(slot, b, &h, &total);
            if (st == ERR_MEMORY) return st;
            int64_t crcAt = -1;
            bool holds = false;
            if (st == 0 && LhaWalk23(h, total, b->level, &crcAt, &holds) == 0 &&
                LhaParse23(*b, h, e, dir, &attribute, link) != 0) {
                e->name[0] = '\0';
                dir[0] = '\0';
                attribute = b->h[LHA_ATTRIBUTE];
                *link = false;
            }
            MemBlockFree(h);
        }
    }
    if (const int32_t st = SeekExact(f, dataAt); st != 0) return st;
    return LhaFinish(slot, *b, e, packed, attribute, dir, *link);
}

// Extended rules: a header the walk does not take (a level it does not read, a checksum or
// header CRC that fails, a field it refuses) is passed over by its size fields when a header
// whose check holds starts where they end; `*next` is then that header's offset (0 when the
// sizes lead to none) and `e` the entry listed for it (`*link` when it is a link, no entry).
int32_t LhaPassOver(HandleSlot* slot, int32_t at, EntryRecord* e, int32_t* budget, int32_t* next, bool* link)
{
    FileRecord* f = slot->archive->file;
    *next = 0;
    *link = false;
    if (const int32_t st = SeekExact(f, at); st != 0) return st;
    LhaBase b;
    const int32_t got = ReadSome(f, b.h, LHA3_BASE);
    if (got < 0) return got;
    if (got < LHA_BASE || b.h[LHA_HEADER_SIZE] == 0 || !LhaIdShape(b.h + LHA_METHOD)) return 0;
    // The header's length in each layout its level may have: levels 0 and 1 count from
    // offset 2 in one byte, level 2 gives the whole length in 16 bits, level 3 in 32 bits
    // at offset 24. A level no archiver defines is tried in the first two.
    const uint8_t level = b.h[LHA_LEVEL];
    int64_t lengths[2];
    int layouts[2];
    int count = 0;
    if (level <= 1 || level > 3) {
        layouts[count] = 0;
        lengths[count++] = b.h[LHA_HEADER_SIZE] + LHA_SUM_FROM;
    }
    if (level == 2 || level > 3) {
        layouts[count] = 2;
        lengths[count++] = Load16(b.h + LHA_HEADER_SIZE);
    }
    if (level == 3 && got >= LHA3_BASE) {
        layouts[count] = 3;
        lengths[count++] = Load32(b.h + LHA3_HEADER_SIZE);
    }
    const int64_t packed = Load32(b.h + LHA_PACKED_SIZE);
    for (int i = 0; i < count; ++i) {
        const int64_t end = at + lengths[i] + packed;
        if (lengths[i] < LHA_BASE || lengths[i] > LHA3_HEADER_MAX || end >= f->size) continue;
        if (!LhaHeaderHoldsAt(slot, static_cast<int32_t>(end), budget)) continue;
        *next = static_cast<int32_t>(end);
        return LhaListPassedOver(slot, &b, layouts[i], at, static_cast<int32_t>(lengths[i]), e, link);
    }
    return 0;
}

// The entry for a header the walk does not take, in a fresh record (`*out`, null when the
// header is passed over without one); `*end` when its size fields lead to no header.
int32_t LhaPassOverEntry(HandleSlot* slot, int32_t at, int32_t* budget, EntryRecord** out, bool* end)
{
    *out = nullptr;
    *end = true;
    auto* e = static_cast<EntryRecord*>(MemBlockAlloc(sizeof(EntryRecord)));
    if (!e) return ERR_MEMORY;
    EntryInit(e, 1);
    int32_t next = 0;
    bool link = false;
    int32_t st = LhaPassOver(slot, at, e, budget, &next, &link);
    if (next != 0 && (st == ERR_FORMAT || link)) {  // the walk goes on after it, without an entry
        EntryFree(e);
        e = nullptr;
        st = 0;
    }
    if (st == 0 && next != 0)
        if (const int32_t pos = SeekTo(slot->archive->file, next, 0); pos != next) st = pos < 0 ? pos : ERR_FORMAT;
    if (st != 0 || next == 0) {
        EntryFree(e);
        return st;
    }
    *out = e;
    *end = false;
    return 0;
}

// The archive ends after the last entry's data, or after the zero byte that ends the
// headers; the file is left at the first of the two.
int32_t LhaSetEnd(HandleSlot* slot, int32_t endAt)
{
    ArchiveRecord* a = slot->archive;
    if (const int32_t st = SeekExact(a->file, endAt); st != 0) return st;
    uint8_t last = 1;
    const int32_t got = ReadSome(a->file, &last, 1);
    if (got < 0) return got;
    a->archiveEnd = static_cast<uint32_t>(endAt) + (got == 1 && last == 0 ? 1 : 0);
    if (const int32_t st = SeekExact(a->file, endAt); st != 0) return st;
    return 0;
}

}  // namespace

int32_t LhaReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    a->archiveType = ARCTYPE_LHA;
    if (!a->file || a->file->size == 0) return 0;
    // Entries of archives read before this one in the file stay in front of partFirst.
    const uint16_t before = a->partFirst;
    int32_t budget = PASS_OVER_BUDGET;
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
        if (a->extended && (end || status == ERR_FORMAT)) {
            EntryFree(e);
            status = LhaPassOverEntry(slot, endAt, &budget, &e, &end);
            link = status == 0 && !end && !e;
        }
        if (status != 0 || end || link) {
            EntryFree(e);
            if (link && status == 0 && !end) continue;
            break;
        }
        if ((status = EntryAttach(a, &e)) != 0) {
            EntryFree(e);
            break;
        }
    }
    // Under the extended rules a header that cannot be read after the first entry is junk
    // after the archive: the listing ends before it.
    const bool listed = a->entryCount > before;
    if (status == ERR_FORMAT && a->extended && listed) status = 0;
    if (status == 0) {
        if (!listed) status = ERR_NO_ENTRIES;
        else status = LhaSetEnd(slot, endAt);
    }
    if (status != 0) ArchiveFreeEntries(a);
    return status;
}

int32_t LhaReadBehindPrefix(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    if (!f || f->size == 0) return ERR_NO_ENTRIES;
    const int32_t limit = f->size < SCAN_LIMIT ? f->size : SCAN_LIMIT;
    auto* block = static_cast<uint8_t*>(MemBlockAlloc(SCAN_BLOCK));
    if (!block) return ERR_MEMORY;
    int32_t budget = SCAN_CHECK_BUDGET;
    int attempts = 0;
    int32_t status = ERR_NO_ENTRIES;
    for (int32_t pos = 0; pos < limit && attempts < SCAN_ATTEMPTS && budget > 0;) {
        if (SeekTo(f, pos, 0) != pos) break;
        const int32_t got = ReadSome(f, block, SCAN_BLOCK);
        if (got < LHA_BASE) break;
        for (int32_t i = 0; i + LHA_BASE <= got && pos + i < limit; ++i) {
            const uint8_t* c = block + i;
            if (c[LHA_METHOD] != '-' || Lower(static_cast<char>(c[LHA_METHOD + 1])) != 'l' ||
                c[LHA_METHOD + 4] != '-' || c[LHA_LEVEL] > 3)
                continue;
            // A level-0 or level-1 header inside the block is checked by its sum here, without
            // a read: most look-alikes fail it.
            if (c[LHA_LEVEL] < 2 && i + 2 + c[LHA_HEADER_SIZE] <= got) {
                uint8_t sum = 0;
                for (int k = 0; k < c[LHA_HEADER_SIZE]; ++k) sum = static_cast<uint8_t>(sum + c[2 + k]);
                if (sum != c[LHA_CHECKSUM]) continue;
            }
            const int32_t at = pos + i;
            if (!LhaHeaderHoldsAt(slot, at, &budget)) {
                if (budget <= 0) break;
                continue;
            }
            ++attempts;
            a->archiveStart = static_cast<uint32_t>(at);
            if (SeekTo(f, at, 0) != at) break;
            status = LhaReadDirectory(slot);
            if (status == 0 || status == ERR_MEMORY || attempts >= SCAN_ATTEMPTS) break;
            status = ERR_NO_ENTRIES;
        }
        if (status == 0 || status == ERR_MEMORY) break;
        pos += got - LHA_BASE + 1;
    }
    MemBlockFree(block);
    if (status != 0) a->archiveStart = 0;
    return status;
}
