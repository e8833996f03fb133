// The directory readers that format detection dispatches to.
#pragma once
#include <cstdint>
#include <cstring>

#include "base/records.h"

// A stored name the readers take: not empty, and short enough for an entry's name field.
// Any byte may be in it; what a name may become on disk is decided by extraction.
inline bool ReaderNameFits(const char* name) { return name[0] != '\0' && std::strlen(name) < sizeof(EntryRecord::name); }

int32_t ZipReadDirectory(HandleSlot* slot);
int32_t ArcReadDirectory(HandleSlot* slot);
int32_t LhaReadDirectory(HandleSlot* slot);
// Extended rules: an LHA archive after any prefix, found by scanning the file's start for a
// header whose check holds; sets `archiveStart`. ERR_NO_ENTRIES when none yields entries.
int32_t LhaReadBehindPrefix(HandleSlot* slot);
// Extended rules: the CP/M forms (LBR libraries, squeezed, crunched and CrLZH files) and
// the DOS archivers' forms beside ZIP, ARC and LHA (ARJ, ZOO), at `archiveStart`.
// ERR_NO_ENTRIES when the bytes there are none of them.
int32_t CpmReadDirectory(HandleSlot* slot);
int32_t DosOtherReadDirectory(HandleSlot* slot);
