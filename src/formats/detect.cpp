// Format detection: skip a DOS program at the front, dispatch on the first byte, and fall
// back to the LHA reader when the ARC/PAK or ZIP reader rejects the file.
#include "formats/detect.h"

#include "base/archive_io.h"
#include "formats/readers.h"

int32_t ArchiveReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    FileRecord* f = a->file;
    uint8_t first = 0;
    if (f && f->size != 0) {
        uint8_t b[2];
        if (const int32_t st = ReadExact(slot, f, b, 2); st != 0) return st;
        if (Load16(b) == 0x5A4D) {  // "MZ": the archive follows the DOS image
            if (const int32_t st = ReadExact(slot, f, b, 2); st != 0) return st;
            const uint16_t lastPageBytes = Load16(b);
            if (const int32_t st = ReadExact(slot, f, b, 2); st != 0) return st;
            uint16_t pageCount = Load16(b);
            if (lastPageBytes != 0) --pageCount;
            a->archiveStart = (static_cast<uint32_t>(pageCount) << 9) | lastPageBytes;
            if (ReadExact(slot, f, b, 1) != 0) return ERR_FORMAT;
            if (b[0] != 0x1A) {
                if (SeekTo(slot, f, 29, 0) != 29) return ERR_FORMAT;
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
