// The records every part of the archive library shares: handle slots, archives, entries.
// The handle table itself lives in handles/handle_table.h.
#pragma once
#include <cstdint>

#include "host/file_record.h"
#include "vldunarc.h"

constexpr int32_t SLOT_OPEN = 0;
constexpr int32_t SLOT_FREE = 2;
constexpr int32_t SLOT_RESERVED = 3;
constexpr int HANDLE_SLOTS = 10;
constexpr uint16_t ENTRY_NOT_FOUND = 0xFFFF;

// One process-wide empty string: every string field without text points here.
extern char g_emptyString[1];

struct ArchiveRecord;

struct HandleSlot {
    ArchiveRecord* archive;
    uint16_t openFlags;
    int32_t state;
    ProgressCallback progressCallback;
    uintptr_t progressUser;
    uint32_t progressScale;
    uint16_t progressBase;
};

// A reader fills a whole record (a name of up to 259 bytes); attaching it to its archive
// trims the record to its name, which is therefore the last field.
struct EntryRecord {
    uint8_t headerChecked;
    char* path;     // owned, freed with the record (unless g_emptyString)
    char* comment;  // owned, freed with the record (unless g_emptyString)
    int32_t unpackedSize;
    int32_t methodCode;
    uint16_t methodVariant;
    uint8_t encrypted;
    uint16_t dosDate;
    uint16_t dosTime;
    uint16_t attributes;
    uint32_t crc;
    uint32_t headerOffset;
    uint16_t headerDisk;
    uint32_t dataOffset;
    int32_t packedSize;
    uint16_t dataDisk;
    uint32_t extraOffset;
    uint32_t extraLength;
    uint16_t zipFlags;  // ZIP general-purpose flags (bit 3: sizes and CRC follow the data)
    uint32_t localEnd;  // ZIP: end of the local header, name and data, as the central header gives them
    uint8_t dataShared; // ZIP: the local header repeats or lies inside another entry's: its data is refused
    uint8_t crcAbsent;  // the header carries no check value (short LHA level-0 header): `crc` is 0, size alone checks
    uint8_t sizeUnknown; // the format records no decoded size (CP/M squeezed, crunched files): found by decoding at open
    uint32_t trailing;  // bytes the latest decode gave past the declared size
    int32_t archiveType; // ARCTYPE_ of the archive in the file that holds the entry
    uint16_t part;       // which archive in the file holds it: 0 the first, 1 the next found after it, ...
    char name[260];      // after EntryAttach: only strlen(name) + 1 bytes are the record's
};

struct ArchiveRecord {
    int32_t archiveType;
    uint16_t handleCount;
    char archivePath[269];
    FileRecord* file;          // owned: open for the record's whole life
    EntryRecord** entries;     // owned BlockArray of owned entries, in directory order
    uint16_t entryCount;
    uint32_t archiveStart;
    char* comment;             // owned (unless g_emptyString)
    uint32_t extraOffset;
    uint32_t extraLength;
    uint16_t currentDisk;
    uint8_t extended;          // opened with ARCHIVE_OPEN_EXTENDED: the readers' wider rules apply
    // The archive being read starts at archiveStart; its reader sets archiveEnd to the offset
    // just past its last byte (0: not known). Entries from partFirst on are the ones the
    // reader now running attached, which ArchiveFreeEntries drops when it fails.
    uint32_t archiveEnd;
    uint16_t partFirst;
    uint16_t partCount;        // archives read from the file (each adds its entries)
    uint16_t partsMissed;      // archives found after them but not read: a budget ran out
};

void EntryInit(EntryRecord* entry, uint8_t headerChecked);
int32_t EntryNameCheck(const char* name);
void EntryFree(EntryRecord* entry);
// Gives the entry its own copy of a directory part (nothing for an empty one); ERR_MEMORY or 0.
int32_t EntrySetPath(EntryRecord* entry, const char* dir);
// Frees the entries from partFirst on (all of them when it is 0): a reader that fails drops
// what it attached and leaves the archives read before it in the file.
void ArchiveFreeEntries(ArchiveRecord* archive);
void ArchiveFree(ArchiveRecord* archive);
void EntryInfoBuild(const EntryRecord* entry, void* buffer);
void StringFree(char* s);  // frees a string field unless it is the shared empty string

// Appends a directory reader's new entry to its archive, in directory order, trimmed to its
// name: *entry then points at the record as attached. On failure *entry is left as it was,
// for the caller to free.
int32_t EntryAttach(ArchiveRecord* archive, EntryRecord** entry);
