// Creating, checking and freeing archive and entry records.
#include "base/records.h"

#include <cstddef>
#include <cstring>

#include "host/memory.h"
#include "host/platform.h"

char g_emptyString[1] = {0};

void StringFree(char* s)
{
    if (s && s != g_emptyString) MemBlockFree(s);
}

void EntryInit(EntryRecord* entry, uint8_t headerChecked)
{
    std::memset(entry, 0, sizeof *entry);
    entry->headerChecked = headerChecked;
    entry->path = g_emptyString;
    entry->comment = g_emptyString;
    entry->methodCode = MC_STORED;
}

int32_t EntryNameCheck(const char* name)
{
    if (!name || !*name) return 0;
    return NameValidatePath(name);
}

int32_t EntrySetPath(EntryRecord* entry, const char* dir)
{
    if (!dir[0]) return 0;
    const size_t len = std::strlen(dir);
    auto* p = static_cast<char*>(MemBlockAlloc(static_cast<uint32_t>(len + 1)));
    if (!p) return ERR_MEMORY;
    std::memcpy(p, dir, len + 1);
    StringFree(entry->path);
    entry->path = p;
    return 0;
}

void EntryFree(EntryRecord* entry)
{
    if (!entry) return;
    StringFree(entry->comment);
    StringFree(entry->path);
    MemBlockFree(entry);
}

void ArchiveFreeEntries(ArchiveRecord* archive)
{
    if (!archive->entries) return;
    const uint16_t first = archive->partFirst < archive->entryCount ? archive->partFirst : archive->entryCount;
    for (uint16_t i = first; i < archive->entryCount; ++i) EntryFree(archive->entries[i]);
    archive->entryCount = first;
    if (first > 0) {  // the array stays for the entries before
        BlockArrayTruncate(archive->entries, first);
        return;
    }
    BlockArrayFree(archive->entries);
    archive->entries = nullptr;
}

void ArchiveFree(ArchiveRecord* archive)
{
    if (!archive) return;
    archive->partFirst = 0;
    ArchiveFreeEntries(archive);
    StringFree(archive->comment);
    MemBlockFree(archive);
}

int32_t EntryAttach(ArchiveRecord* archive, EntryRecord** entry)
{
    if (!archive->entries) {
        archive->entries = static_cast<EntryRecord**>(BlockArrayCreate(100, 4, 3, sizeof(EntryRecord*)));
        if (!archive->entries) return ERR_MEMORY;
    }
    // A slot for the record first, so that a failure leaves the caller's record as it was.
    EntryRecord* placeholder = nullptr;
    void* elements = archive->entries;
    const uint16_t at = BlockArrayInsert(&elements, BLOCK_ARRAY_APPEND, &placeholder);
    archive->entries = static_cast<EntryRecord**>(elements);
    if (at == BLOCK_ARRAY_FAIL) return ERR_MEMORY;
    // Most names are far shorter than the 260 bytes a reader fills in: an archive of many
    // entries keeps a third of the memory.
    EntryRecord* e = *entry;
    e->name[sizeof e->name - 1] = '\0';
    const size_t used = offsetof(EntryRecord, name) + std::strlen(e->name) + 1;
    e = static_cast<EntryRecord*>(MemBlockShrink(e, static_cast<uint32_t>(used)));
    archive->entries[at] = e;
    *entry = e;
    ++archive->entryCount;
    return 0;
}

namespace {
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
}  // namespace

void EntryInfoBuild(const EntryRecord* e, void* buffer)
{
    auto* b = static_cast<uint8_t*>(buffer);
    const size_t pathLen = std::strlen(e->path);
    Put16(b + offsetof(EntryInfo, recordLength), static_cast<uint16_t>(ENTRY_INFO_FIXED_SIZE + pathLen));
    std::memcpy(b + offsetof(EntryInfo, name), e->name, std::strlen(e->name) + 1);
    Put32(b + offsetof(EntryInfo, unpackedSize), static_cast<uint32_t>(e->unpackedSize));
    Put32(b + offsetof(EntryInfo, methodCode), static_cast<uint32_t>(e->methodCode));
    Put32(b + offsetof(EntryInfo, methodVariant), e->methodVariant);
    b[offsetof(EntryInfo, encrypted)] = e->encrypted;
    Put16(b + offsetof(EntryInfo, dosDate), e->dosDate);
    Put16(b + offsetof(EntryInfo, dosTime), e->dosTime);
    Put32(b + offsetof(EntryInfo, crc), e->crc);
    Put32(b + offsetof(EntryInfo, packedSize), static_cast<uint32_t>(e->packedSize));
    Put16(b + offsetof(EntryInfo, attributes), e->attributes);
    Put16(b + offsetof(EntryInfo, headerDisk), e->headerDisk);
    Put32(b + offsetof(EntryInfo, headerOffset), e->headerOffset);
    Put16(b + offsetof(EntryInfo, dataDisk), e->dataDisk);
    Put32(b + offsetof(EntryInfo, dataOffset), e->dataOffset);
    std::memcpy(b + offsetof(EntryInfo, path), e->path, pathLen + 1);
}
