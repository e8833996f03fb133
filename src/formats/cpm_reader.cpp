// The CP/M forms read under the extended rules: LBR libraries, whose members are listed as
// entries, and single squeezed, crunched and CrLZH files, each read as an archive of one
// entry named by its stored original name. None records the decoded size of a packed
// file: such entries are marked so, and the size is found by decoding them at open.
#include <algorithm>
#include <cstring>

#include "base/archive_io.h"
#include "check/crc.h"
#include "formats/cpm_reader.h"
#include "formats/readers.h"
#include "host/memory.h"

namespace {

constexpr int CPM_SECTOR = 128;
constexpr uint8_t CPM_MAGIC = 0x76;
constexpr uint8_t CPM_SQUEEZED = 0xFF;
constexpr uint8_t CPM_CRUNCHED = 0xFE;
constexpr uint8_t CPM_CRLZH = 0xFD;
// The longest header of a packed form read: magic, checksum, a name field and the
// revision bytes. A name field longer than this is not one.
constexpr int CPM_HEAD_MAX = 256;
constexpr int CPM_NAME_MAX = 80;           // characters of an original name kept

// LBR directory entries: 32 bytes.
constexpr int LBR_ENTRY = 32;
constexpr int LBR_STATUS = 0;
constexpr int LBR_NAME = 1;
constexpr int LBR_EXT = 9;
constexpr int LBR_INDEX = 12;
constexpr int LBR_LENGTH = 14;
constexpr int LBR_CRC = 16;
constexpr int LBR_CHANGE_DATE = 20;
constexpr int LBR_CHANGE_TIME = 24;
constexpr int LBR_CREATE_DATE = 18;
constexpr int LBR_CREATE_TIME = 22;
constexpr int LBR_PAD = 26;
constexpr uint8_t LBR_ACTIVE = 0x00;
constexpr uint8_t LBR_UNUSED = 0xFF;

// A packed file's header as read from its first bytes.
struct CpmPacked {
    int32_t methodCode;
    uint16_t variant;
    uint16_t headerSize;  // bytes before the packed data
    uint16_t sum;         // squeezed: the stored sum of the decoded bytes
    bool checked;         // a check value of the decoded bytes is known before decoding
    int32_t archiveType;
    char name[CPM_NAME_MAX + 1];
};

// CP/M keeps attribute flags in bit 7 of a name's characters: they are no part of it.
inline uint8_t CpmChar(uint8_t c) { return static_cast<uint8_t>(c & 0x7F); }

// The original name at the front of a name field: up to its NUL, a date stamp (a control
// character) or a bracketed comment, without trailing blanks. False when it is empty,
// too long, or holds a character that is not printable.
bool CpmNameTake(const uint8_t* field, int length, char* name)
{
    int n = 0;
    for (int i = 0; i < length; ++i) {
        const uint8_t c = CpmChar(field[i]);
        if (c < 0x20 || c == '[') break;
        if (c == 0x7F || n == CPM_NAME_MAX) return false;
        name[n++] = static_cast<char>(c);
    }
    while (n > 0 && name[n - 1] == ' ') --n;
    name[n] = '\0';
    return n > 0 && name[0] != ' ' && ReaderNameFits(name);
}

// Recognises a squeezed, crunched or CrLZH header in the `length` bytes at `h`.
bool CpmPackedHeader(const uint8_t* h, int length, CpmPacked* p)
{
    if (length < 4 || h[0] != CPM_MAGIC) return false;
    const uint8_t kind = h[1];
    if (kind != CPM_SQUEEZED && kind != CPM_CRUNCHED && kind != CPM_CRLZH) return false;
    const int nameAt = kind == CPM_SQUEEZED ? 4 : 2;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(h + nameAt, 0, static_cast<size_t>(length - nameAt)));
    if (!end) return false;
    const int nameEnd = static_cast<int>(end - h);
    if (!CpmNameTake(h + nameAt, nameEnd - nameAt, p->name)) return false;
    if (kind == CPM_SQUEEZED) {
        // The node count follows: at most 256 nodes (one per byte value and the end).
        if (nameEnd + 3 > length) return false;
        if (Load16(h + nameEnd + 1) > 256) return false;
        p->methodCode = MC_SQUEEZE;
        p->variant = 0;
        p->headerSize = static_cast<uint16_t>(nameEnd + 1);
        p->sum = Load16(h + 2);
        p->checked = true;
        p->archiveType = ARCTYPE_SQUEEZED;
        return true;
    }
    // Four bytes: the packer's revision, the significant revision (1.x or 2.x of the
    // algorithm), the check type and a spare byte.
    if (nameEnd + 5 > length) return false;
    const uint8_t significant = h[nameEnd + 2];
    if (significant < 0x10 || significant > 0x2F) return false;
    p->methodCode = kind == CPM_CRUNCHED ? MC_CPM_CRUNCH : MC_CRLZH;
    p->variant = significant >= 0x20 ? 2 : 1;
    p->headerSize = static_cast<uint16_t>(nameEnd + 5);
    p->sum = 0;
    // The checksum follows the end code, where only decoding finds it.
    p->checked = false;
    p->archiveType = kind == CPM_CRUNCHED ? ARCTYPE_CRUNCHED : ARCTYPE_CRLZH;
    return true;
}

// Reads up to `count` bytes at `offset` into `buffer`; the number read, or a negative status.
int32_t CpmReadAt(HandleSlot* slot, uint32_t offset, uint8_t* buffer, uint16_t count)
{
    FileRecord* f = slot->archive->file;
    const auto at = static_cast<int32_t>(offset);
    if (const int32_t pos = SeekTo(f, at, 0); pos != at) return pos < 0 ? pos : ERR_FORMAT;
    int32_t got = 0;
    while (got < count) {
        const int32_t n = ReadSome(f, buffer + got, static_cast<uint16_t>(count - got));
        if (n < 0) return n;
        if (n == 0) break;
        got += n;
    }
    return got;
}

int32_t CpmAttach(ArchiveRecord* a, EntryRecord* e)
{
    const int32_t st = EntryAttach(a, &e);
    if (st != 0) EntryFree(e);
    return st;
}

EntryRecord* CpmEntryNew()
{
    auto* e = static_cast<EntryRecord*>(MemBlockAlloc(sizeof(EntryRecord)));
    if (e) EntryInit(e, 1);
    return e;
}

// The entry of a packed file whose header `p` starts at `offset`, `stored` bytes long.
void CpmPackedEntry(EntryRecord* e, const CpmPacked& p, uint32_t offset, uint32_t stored)
{
    std::memcpy(e->name, p.name, std::strlen(p.name) + 1);
    e->methodCode = p.methodCode;
    e->methodVariant = p.variant;
    e->headerOffset = offset;
    e->dataOffset = offset + p.headerSize;
    e->packedSize = static_cast<int32_t>(stored - p.headerSize);
    e->unpackedSize = 0;
    e->sizeUnknown = 1;
    e->crc = p.sum;
    e->crcAbsent = p.checked ? 0 : 1;
}

int32_t CpmReadPackedFile(HandleSlot* slot, const CpmPacked& p)
{
    ArchiveRecord* a = slot->archive;
    const auto size = static_cast<uint32_t>(a->file->size);
    EntryRecord* e = CpmEntryNew();
    if (!e) return ERR_MEMORY;
    CpmPackedEntry(e, p, a->archiveStart, size - a->archiveStart);
    a->archiveType = p.archiveType;
    // Choice: the file is the archive; its last record's bytes after the checksum belong to it.
    a->archiveEnd = size;
    return CpmAttach(a, e);
}

// MP/M days since 1977-12-31 as a DOS date (0 for none, or a day before 1980).
uint16_t CpmDosDate(uint16_t days)
{
    if (days == 0) return 0;
    uint32_t d = days;
    int year = 1978;
    for (;;) {
        const uint32_t inYear = (year % 4 == 0) ? 366 : 365;
        if (d <= inYear) break;
        d -= inYear;
        ++year;
        if (year > 2107) return 0;
    }
    if (year < 1980) return 0;
    static const uint8_t monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month = 0;
    for (; month < 12; ++month) {
        const uint32_t m = monthDays[month] + (month == 1 && year % 4 == 0 ? 1 : 0);
        if (d <= m) break;
        d -= m;
    }
    return static_cast<uint16_t>(((year - 1980) << 9) | ((month + 1) << 5) | d);
}

// An LBR member's name: 8 and 3 characters padded with blanks; the dot only before an
// extension. Choice: a member whose name is blank or not printable is listed as "MEMBERnn".
void LbrName(const uint8_t* d, uint16_t index, char* name)
{
    char base[9], ext[4];
    int nb = 0, ne = 0;
    bool sound = true;
    for (int i = 0; i < 8; ++i) {
        const uint8_t c = CpmChar(d[LBR_NAME + i]);
        if (c < 0x20 || c == 0x7F) sound = false;
        base[nb++] = static_cast<char>(c);
    }
    for (int i = 0; i < 3; ++i) {
        const uint8_t c = CpmChar(d[LBR_EXT + i]);
        if (c < 0x20 || c == 0x7F) sound = false;
        ext[ne++] = static_cast<char>(c);
    }
    while (nb > 0 && base[nb - 1] == ' ') --nb;
    while (ne > 0 && ext[ne - 1] == ' ') --ne;
    if (!sound || nb == 0) {
        std::memcpy(name, "MEMBER", 6);
        name[6] = static_cast<char>('0' + index / 10 % 10);
        name[7] = static_cast<char>('0' + index % 10);
        nb = 8;
        name[nb] = '\0';
        return;
    }
    std::memcpy(name, base, static_cast<size_t>(nb));
    if (ne > 0) {
        name[nb] = '.';
        std::memcpy(name + nb + 1, ext, static_cast<size_t>(ne));
        nb += ne + 1;
    }
    name[nb] = '\0';
}

// The first 16 bytes of the directory's own entry: active, a blank name, at sector 0, at
// least one sector long. Its other bytes may be garbage in libraries of early tools.
bool LbrDirectoryEntry(const uint8_t* h)
{
    if (h[LBR_STATUS] != LBR_ACTIVE) return false;
    for (int i = LBR_NAME; i < LBR_INDEX; ++i)
        if (h[i] != ' ') return false;
    return Load16(h + LBR_INDEX) == 0 && Load16(h + LBR_LENGTH) != 0;
}

int32_t LbrReadMember(HandleSlot* slot, const uint8_t* d, uint16_t number, uint32_t* end)
{
    ArchiveRecord* a = slot->archive;
    const auto fileSize = static_cast<uint32_t>(a->file->size);
    EntryRecord* e = CpmEntryNew();
    if (!e) return ERR_MEMORY;
    const uint32_t offset = static_cast<uint32_t>(Load16(d + LBR_INDEX)) * CPM_SECTOR;
    const uint32_t size = static_cast<uint32_t>(Load16(d + LBR_LENGTH)) * CPM_SECTOR;
    const uint8_t pad = d[LBR_PAD];
    const uint16_t crc = Load16(d + LBR_CRC);
    LbrName(d, number, e->name);
    uint16_t date = CpmDosDate(Load16(d + LBR_CHANGE_DATE));
    uint16_t time = Load16(d + LBR_CHANGE_TIME);
    if (date == 0) {
        date = CpmDosDate(Load16(d + LBR_CREATE_DATE));
        time = Load16(d + LBR_CREATE_TIME);
    }
    e->dosDate = date;
    e->dosTime = date != 0 ? time : 0;
    e->headerOffset = offset;
    e->dataOffset = offset;
    e->methodCode = MC_STORED;
    // A member past the end of the file is cut short there (its CRC then fails).
    const uint32_t stored = offset >= fileSize ? 0 : std::min(size, fileSize - offset);
    e->packedSize = static_cast<int32_t>(stored);
    // Choice: a pad count of 128 or more is no pad count; the last sector is whole.
    e->unpackedSize = static_cast<int32_t>(size - (size > 0 && pad < CPM_SECTOR ? pad : 0));
    e->crc = crc;
    e->crcAbsent = crc == 0 ? 1 : 0;
    if (size == 0) e->unpackedSize = 0;
    if (stored > 0) *end = std::max(*end, offset + stored);
    // A member that is itself a packed file is decoded in place, listed by its original name.
    uint8_t head[CPM_HEAD_MAX];
    const int32_t got = stored > 0 ? CpmReadAt(slot, offset, head, static_cast<uint16_t>(std::min<uint32_t>(stored, CPM_HEAD_MAX))) : 0;
    if (got < 0) {
        EntryFree(e);
        return got;
    }
    CpmPacked p;
    if (got > 0 && CpmPackedHeader(head, got, &p)) {
        CpmPackedEntry(e, p, offset, stored);
        // The library's CRC covers the header too: the check of the bytes after it is the
        // stored CRC less the header's part, carried over the rest.
        e->crc = crc ^ CrcCcittShift(CrcCcittUpdate(head, p.headerSize, 0), stored - p.headerSize);
        e->crcAbsent = crc == 0 ? 1 : 0;
        if (e->crcAbsent) e->crc = 0;
    }
    return CpmAttach(a, e);
}

int32_t LbrReadDirectory(HandleSlot* slot, const uint8_t* first)
{
    ArchiveRecord* a = slot->archive;
    const auto fileSize = static_cast<uint32_t>(a->file->size);
    const uint32_t dirSize = std::min<uint32_t>(static_cast<uint32_t>(Load16(first + LBR_LENGTH)) * CPM_SECTOR, fileSize);
    a->archiveType = ARCTYPE_LBR;
    uint32_t end = dirSize;
    uint8_t d[LBR_ENTRY];
    for (uint32_t at = LBR_ENTRY; at + LBR_ENTRY <= dirSize; at += LBR_ENTRY) {
        const int32_t got = CpmReadAt(slot, at, d, LBR_ENTRY);
        if (got < 0) return got;
        if (got < LBR_ENTRY) break;
        if (d[LBR_STATUS] == LBR_UNUSED) break;  // unused entries only follow the others
        if (d[LBR_STATUS] != LBR_ACTIVE) continue;  // deleted
        if (const int32_t st = LbrReadMember(slot, d, static_cast<uint16_t>(at / LBR_ENTRY), &end); st != 0) return st;
    }
    a->archiveEnd = std::min(end, fileSize);
    return 0;
}

}  // namespace

int32_t CpmReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    if (!a->file || a->file->size <= 0) return ERR_NO_ENTRIES;
    uint8_t head[CPM_HEAD_MAX];
    const int32_t got = CpmReadAt(slot, a->archiveStart, head, CPM_HEAD_MAX);
    if (got < 0) return got;
    int32_t status = ERR_NO_ENTRIES;
    CpmPacked p;
    if (got >= LBR_ENTRY && LbrDirectoryEntry(head)) status = LbrReadDirectory(slot, head);
    else if (CpmPackedHeader(head, got, &p)) status = CpmReadPackedFile(slot, p);
    if (status == 0 && a->entryCount == a->partFirst) status = ERR_NO_ENTRIES;
    if (status != 0) ArchiveFreeEntries(a);
    return status;
}

int32_t CpmReadArcBehindJump(HandleSlot* slot)
{
    constexpr uint8_t CPM_JUMP = 0xC3;
    ArchiveRecord* a = slot->archive;
    if (!a->file || a->file->size < 2) return ERR_NO_ENTRIES;
    uint8_t head[2];
    const int32_t got = CpmReadAt(slot, 0, head, 2);
    if (got < 0) return got;
    if (got < 2 || head[0] != CPM_JUMP || head[1] != 0x1A) return ERR_NO_ENTRIES;
    a->archiveStart = 1;
    if (const int32_t pos = SeekTo(a->file, 1, 0); pos != 1) return pos < 0 ? pos : ERR_FORMAT;
    return ArcReadDirectory(slot);
}
