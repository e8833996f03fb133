// Format detection: skip a DOS program at the front, dispatch on the first byte, and fall
// back to the LHA reader when the ARC/PAK or ZIP reader rejects the file. Under the
// extended rules a file that none of them reads is tried once more as a ZIP or LHA
// archive behind any prefix (a Windows program, or junk).
#include "formats/detect.h"

#include "base/archive_io.h"
#include "formats/cpm_reader.h"
#include "formats/readers.h"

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
        if (const int32_t st = ReadExact(slot, f, h, 2); st != 0) return st;
        if (Load16(h) == DOS_SIGNATURE) {  // the archive follows the DOS image
            if (const int32_t st = ReadExact(slot, f, h + DOS_LAST_PAGE_BYTES, 2); st != 0) return st;
            const uint16_t lastPageBytes = Load16(h + DOS_LAST_PAGE_BYTES);
            if (const int32_t st = ReadExact(slot, f, h + DOS_PAGE_COUNT, 2); st != 0) return st;
            uint16_t pageCount = Load16(h + DOS_PAGE_COUNT);
            if (lastPageBytes != 0) --pageCount;
            a->archiveStart = (static_cast<uint32_t>(pageCount) << 9) | lastPageBytes;
            if (ReadExact(slot, f, h + DOS_RELOCATION_COUNT, 1) != 0) return ERR_FORMAT;
            if (h[DOS_RELOCATION_COUNT] != 0x1A) {
                uint8_t b[1];
                if (SeekTo(slot, f, DOS_RESERVED_BYTE, 0) != DOS_RESERVED_BYTE) return ERR_FORMAT;
                if (ReadExact(slot, f, b, 1) != 0) return ERR_FORMAT;
                if (b[0] == 1) ++a->archiveStart;
            }
        }
        const auto start = static_cast<int32_t>(a->archiveStart);
        if (const int32_t pos = SeekTo(slot, f, start, 0); pos != start) return pos < 0 ? pos : ERR_FORMAT;
        if (const int32_t st = ReadExact(slot, f, &first, 1); st != 0) return st;
        if (const int32_t pos = SeekTo(slot, f, start, 0); pos != start) return pos < 0 ? pos : ERR_FORMAT;
    }
    int32_t status;
    if (first == 0x1A) status = ArcReadDirectory(slot);
    else if (first == 'P') status = ZipReadDirectory(slot);
    else return LhaReadDirectory(slot);
    if (status == 0) return 0;
    const auto start = static_cast<int32_t>(a->archiveStart);
    if (const int32_t pos = SeekTo(slot, f, start, 0); pos != start) return pos < 0 ? pos : ERR_FORMAT;
    return LhaReadDirectory(slot);
}

// A ZIP archive found by its end record (the reader corrects offsets that count from the
// archive rather than the file), else an LHA archive found by scanning for its first header.
int32_t ReadBehindAnyPrefix(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    a->archiveStart = 0;
    if (const int32_t pos = SeekTo(slot, a->file, 0, 0); pos != 0) return pos < 0 ? pos : ERR_FORMAT;
    if (ZipReadDirectory(slot) == 0) return 0;
    if (LhaReadBehindPrefix(slot) == 0) return 0;
    if (CpmReadArcBehindJump(slot) == 0) return 0;
    a->archiveStart = 0;
    if (const int32_t pos = SeekTo(slot, a->file, 0, 0); pos != 0) return pos < 0 ? pos : ERR_FORMAT;
    if (CpmReadDirectory(slot) == 0) return 0;
    a->archiveStart = 0;
    if (const int32_t pos = SeekTo(slot, a->file, 0, 0); pos != 0) return pos < 0 ? pos : ERR_FORMAT;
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

// The entries the latest reader attached belong to the archive it read.
void PartStamp(ArchiveRecord* a)
{
    for (uint16_t i = a->partFirst; i < a->entryCount; ++i) {
        a->entries[i]->archiveType = a->archiveType;
        a->entries[i]->part = a->partCount;
    }
    ++a->partCount;
}

}  // namespace

int32_t ArchiveReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    const int32_t status = ReadFirstArchive(slot);
    if (status != 0) return status;
    PartStamp(a);
    return 0;
}
