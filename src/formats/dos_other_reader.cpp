// The DOS archives read under the extended rules beside ZIP, ARC and LHA: a ZOO archive,
// known by its tag at offset 20, else an ARJ archive, known by a main header whose CRC holds
// (after a self-extracting program too).
#include "formats/readers.h"

#include "base/archive_io.h"

int32_t ZooReadDirectory(HandleSlot* slot);  // zoo_reader.cpp
int32_t ArjReadDirectory(HandleSlot* slot);  // arj_reader.cpp

int32_t DosOtherReadDirectory(HandleSlot* slot)
{
    ArchiveRecord* a = slot->archive;
    if (!a->file) return ERR_NO_ENTRIES;
    const int32_t status = ZooReadDirectory(slot);
    if (status != ERR_NO_ENTRIES) return status;
    const auto start = static_cast<int32_t>(a->archiveStart);
    if (const int32_t st = SeekExact(a->file, start); st != 0) return st;
    return ArjReadDirectory(slot);
}
