// Format detection: skip a DOS program at the front, dispatch on the first byte, and fall
// back to the LHA reader when the ARC/PAK or ZIP reader rejects the file. Under the
// extended rules a file that none of them reads is tried once more as a ZIP or LHA
// archive behind any prefix (a Windows program, or junk), and when the archive read ends
// before the file does, the rest is searched for further archives, each read in turn into
// the same listing.
#include "formats/detect.h"

#include <algorithm>

#include "base/archive_io.h"
#include "formats/cpm_reader.h"
#include "formats/readers.h"
#include "host/memory.h"

namespace {

// DOS program header: the fields that give the length of the image in front of the archive.
constexpr uint16_t DOS_SIGNATURE = 0x5A4D;  // "MZ"
constexpr int DOS_LAST_PAGE_BYTES = 2;
constexpr int DOS_PAGE_COUNT = 4;
constexpr int DOS_RELOCATION_COUNT = 6;     // its first byte is compared with 0x1A
constexpr int DOS_RESERVED_BYTE = 29;       // 1 there: the archive starts one byte later
constexpr int DOS_HEAD = 7;

// The reading the file's first bytes decide: a DOS program skipped, then ARC/PAK, ZIP or LHA.
int32_t ReadDirectoryAsDetected(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    uint8_t first = 0;
    if (f && f->size != 0) {
        uint8_t h[DOS_HEAD];
        if (const int32_t st = ReadExact(f, h, 2); st != 0) return st;
        if (Load16(h) == DOS_SIGNATURE) {  // the archive follows the DOS image
            if (const int32_t st = ReadExact(f, h + DOS_LAST_PAGE_BYTES, 2); st != 0) return st;
            const uint16_t lastPageBytes = Load16(h + DOS_LAST_PAGE_BYTES);
            if (const int32_t st = ReadExact(f, h + DOS_PAGE_COUNT, 2); st != 0) return st;
            uint16_t pageCount = Load16(h + DOS_PAGE_COUNT);
            if (lastPageBytes != 0) --pageCount;
            a->archiveStart = (static_cast<uint32_t>(pageCount) << 9) | lastPageBytes;
            if (ReadExact(f, h + DOS_RELOCATION_COUNT, 1) != 0) return ERR_FORMAT;
            if (h[DOS_RELOCATION_COUNT] != 0x1A) {
                uint8_t b[1];
                if (SeekTo(f, DOS_RESERVED_BYTE, 0) != DOS_RESERVED_BYTE) return ERR_FORMAT;
                if (ReadExact(f, b, 1) != 0) return ERR_FORMAT;
                if (b[0] == 1) ++a->archiveStart;
            }
        }
        const auto start = static_cast<int32_t>(a->archiveStart);
        if (const int32_t st = SeekExact(f, start); st != 0) return st;
        if (const int32_t st = ReadExact(f, &first, 1); st != 0) return st;
        if (const int32_t st = SeekExact(f, start); st != 0) return st;
    }
    int32_t status;
    if (first == 0x1A) status = ArcReadDirectory(slot);
    else if (first == 'P') status = ZipReadDirectory(slot);
    else return LhaReadDirectory(slot);
    if (status == 0) return 0;
    const auto start = static_cast<int32_t>(a->archiveStart);
    if (const int32_t st = SeekExact(f, start); st != 0) return st;
    return LhaReadDirectory(slot);
}

// A ZIP archive found by its end record (the reader corrects offsets that count from the
// archive rather than the file), else an LHA archive found by scanning for its first header.
int32_t ReadBehindAnyPrefix(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    a->archiveStart = 0;
    if (const int32_t st = SeekExact(a->file, 0); st != 0) return st;
    if (ZipReadDirectory(slot) == 0) return 0;
    if (LhaReadBehindPrefix(slot) == 0) return 0;
    if (CpmReadArcBehindJump(slot) == 0) return 0;
    a->archiveStart = 0;
    if (const int32_t st = SeekExact(a->file, 0); st != 0) return st;
    if (CpmReadDirectory(slot) == 0) return 0;
    a->archiveStart = 0;
    if (const int32_t st = SeekExact(a->file, 0); st != 0) return st;
    return DosOtherReadDirectory(slot);
}

}  // namespace

namespace {

int32_t ReadFirstArchive(HandleSlot* slot)
{
    const int32_t status = ReadDirectoryAsDetected(slot);
    ArchiveRecord* a = slot->archive;
    if (status == 0 || !a->extended || !a->file || (status != ERR_FORMAT && status != ERR_NO_ENTRIES)) return status;
    const uint32_t start = a->archiveStart;
    if (ReadBehindAnyPrefix(slot) == 0) return 0;
    a->archiveStart = start;
    return status;  // nothing read it: the first reading's outcome stands
}

// The entries the latest reader attached belong to the archive it read. Returns the offset
// just past that archive: what its reader said, else the furthest its entries reach.
uint32_t PartStamp(ArchiveRecord* a)
{
    uint32_t end = a->archiveEnd;
    for (uint16_t i = a->partFirst; i < a->entryCount; ++i) {
        EntryRecord* e = a->entries[i];
        e->archiveType = a->archiveType;
        e->part = a->partCount;
        if (a->archiveEnd == 0) {
            const uint64_t data = e->dataOffset ? static_cast<uint64_t>(e->dataOffset) + static_cast<uint32_t>(e->packedSize)
                                                : e->localEnd;
            end = static_cast<uint32_t>(std::max<uint64_t>(end, std::min<uint64_t>(data, 0xFFFFFFFF)));
        }
    }
    ++a->partCount;
    return std::max(end, a->archiveStart + 1);
}

// Budgets of the search for further archives. Choice: 16 archives per file, and at most 64
// tries of a reader on a place whose bytes look like a header: each try reads at most what
// the reader reads for one archive, so a file made of near-valid headers costs 64 reads of
// a directory, not one per header.
constexpr uint16_t PARTS_MAX = 16;
constexpr int TRIES_MAX = 64;
constexpr uint16_t SEARCH_CHUNK = 32768;
constexpr uint16_t SEARCH_OVERLAP = 24;  // bytes a header's signature test looks at

// Where the bytes at p (at least SEARCH_OVERLAP of them) could start an archive: a ZIP local
// header, an ARJ header, a ZOO archive's text and tag, an ARC header with a known method and
// a printable name, or an LHA header with its method at offset 2. The readers decide; this
// only picks the places worth their time.
bool LooksLikeHeader(const uint8_t* p)
{
    if (p[0] == 'P' && p[1] == 'K' && p[2] == 3 && p[3] == 4) return true;
    if (p[0] == 0x60 && p[1] == 0xEA && Load16(p + 2) != 0 && Load16(p + 2) <= 2600) return true;
    if (p[0] == 'Z' && p[1] == 'O' && p[2] == 'O' && Load32(p + 20) == 0xFDC4A7DCu) return true;
    if (p[0] == 0x1A && p[1] >= 1 && p[1] <= 11) {
        int n = 0;
        while (n < 13 && p[2 + n] >= 0x21 && p[2 + n] < 0x7F) ++n;
        return n > 0 && n < 13 && p[2 + n] == 0;
    }
    return p[2] == '-' && (p[3] == 'l' || p[3] == 'p') && p[6] == '-' && p[0] >= 21;
}

// Reads one archive at `start` into the listing after the entries already there; the
// record's own fields (type, comment, extra data, disk) stay those of the first archive.
// True when it gave entries.
bool ReadPartAt(HandleSlot* slot, uint32_t start, uint32_t* end)
{
    ArchiveRecord* a = slot->archive;
    const int32_t type = a->archiveType;
    char* comment = a->comment;
    const uint32_t extraOffset = a->extraOffset, extraLength = a->extraLength;
    const uint16_t disk = a->currentDisk;
    a->archiveStart = start;
    a->archiveEnd = 0;
    a->partFirst = a->entryCount;
    int32_t status = ERR_NO_ENTRIES;
    uint8_t first = 0;
    const auto at = static_cast<int32_t>(start);
    if (SeekTo(a->file, at, 0) == at && ReadExact(a->file, &first, 1) == 0 && SeekTo(a->file, at, 0) == at)
        status = first == 'P'    ? ZipReadDirectory(slot)
                 : first == 0x1A ? ArcReadDirectory(slot)
                 : first == 0x60 || first == 'Z' ? DosOtherReadDirectory(slot)
                                                 : LhaReadDirectory(slot);
    const bool gave = status == 0 && a->entryCount > a->partFirst;
    if (status == 0 && !gave) ArchiveFreeEntries(a);
    if (gave) *end = PartStamp(a);
    if (a->comment != comment) StringFree(a->comment);
    a->comment = comment;
    a->archiveType = type;
    a->extraOffset = extraOffset;
    a->extraLength = extraLength;
    a->currentDisk = disk;
    return gave;
}

// Looks for archives after the one read, up to the budgets; what a budget holds back is
// counted in partsMissed. A failure to read the file ends the search where it is.
void ReadFurtherArchives(HandleSlot* slot, uint32_t from)
{
    ArchiveRecord* a = slot->archive;
    const auto size = static_cast<uint32_t>(a->file->size);
    auto* buf = static_cast<uint8_t*>(MemBlockAlloc(SEARCH_CHUNK + SEARCH_OVERLAP));
    if (!buf) return;
    int tries = 0;
    uint32_t pos = from;
    while (pos < size) {
        const auto want = static_cast<uint16_t>(std::min<uint32_t>(SEARCH_CHUNK + SEARCH_OVERLAP, size - pos));
        const auto at = static_cast<int32_t>(pos);
        if (SeekTo(a->file, at, 0) != at || ReadExact(a->file, buf, want) != 0) break;
        std::fill(buf + want, buf + SEARCH_CHUNK + SEARCH_OVERLAP, uint8_t{0});
        const uint16_t scan = want > SEARCH_CHUNK ? SEARCH_CHUNK : want;
        uint32_t next = pos + scan;
        for (uint16_t i = 0; i < scan; ++i) {
            if (!LooksLikeHeader(buf + i)) continue;  // padding, junk, or the inside of a member
            if (a->partCount >= PARTS_MAX || tries >= TRIES_MAX) {
                ++a->partsMissed;  // a place that may hold an archive, not read
                next = size;
                break;
            }
            ++tries;
            uint32_t end = 0;
            if (ReadPartAt(slot, pos + i, &end)) {
                next = std::max(end, pos + i + 1);
                break;
            }
        }
        pos = next;
    }
    MemBlockFree(buf);
}

}  // namespace

int32_t ArchiveReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    a->partFirst = 0;
    a->archiveEnd = 0;
    const int32_t status = ReadFirstArchive(slot);
    if (status != 0) return status;
    const uint32_t start = a->archiveStart, firstEnd = a->archiveEnd;
    const uint32_t end = PartStamp(a);
    // The scanner's driver and the extended rules read every archive in the file.
    if (a->extended && a->file && end < static_cast<uint32_t>(a->file->size)) ReadFurtherArchives(slot, end);
    a->archiveStart = start;  // the record describes the file's first archive
    a->archiveEnd = firstEnd;
    a->partFirst = 0;
    return 0;
}
