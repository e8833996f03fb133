// Locating an entry's stored bytes: the same for every format but ZIP, whose local header is
// checked against the central one before its data is trusted.
#include "formats/entry_data.h"

#include "formats/zip_reader.h"

int32_t EntryDataLocate(HandleSlot* slot, EntryRecord* e, EntryData* data)
{
    if (!e->headerChecked)
        if (const int32_t st = ZipCheckLocalHeader(slot, e); st != 0) return st;
    if (e->dataOffset > 0x7FFFFFFF || e->packedSize < 0) return ERR_FORMAT;  // beyond what 32-bit offsets reach
    data->offset = e->dataOffset;
    data->storedSize = static_cast<uint32_t>(e->packedSize);
    data->encrypted = e->encrypted != 0 && e->archiveType == ARCTYPE_ZIP;
    // With sizes and CRC after the data (flag bit 3), the encryption header ends with the
    // top byte of the DOS time instead of the CRC's.
    data->cryptCheck = (e->zipFlags & 8) ? static_cast<uint32_t>(e->dosTime) << 16 : e->crc;
    return 0;
}
