// The handle table: ten slots over shared archive records.
#include <cstring>

#include "formats/detect.h"
#include "handles/records.h"
#include "host/memory.h"
#include "host/platform.h"

HandleTable g_handles;

namespace {

uint16_t OpenModeFromFlags(uint16_t flags)
{
    if (flags & ARCHIVE_OPEN_WRITE) return OPEN_READWRITE | OPEN_SHARE_EXCLUSIVE;
    if (flags & ARCHIVE_OPEN_EXCLUSIVE) return OPEN_READ | OPEN_SHARE_EXCLUSIVE;
    return OPEN_READ;
}

bool SamePath(const char* a, const char* b)
{
#ifdef _WIN32
    return lstrcmpiA(a, b) == 0;
#else
    // POSIX names are case-sensitive: two different files must never share one record.
    return std::strcmp(a, b) == 0;
#endif
}

// The shared record of an open archive with this path; sharing is refused when either
// side asks for write or exclusive access. A record read under the extended rules serves
// only opens that ask for them, and a record read without them only opens that do not.
int32_t ArchiveFind(const char* path, uint16_t flags, ArchiveRecord** found)
{
    *found = nullptr;
    for (uint16_t i = 0; i < g_handles.highWater; ++i) {
        const HandleSlot& s = g_handles.slots[i];
        if (s.state == SLOT_FREE || s.state == SLOT_RESERVED || !s.archive) continue;
        if (!SamePath(path, s.archive->archivePath)) continue;
        if ((s.openFlags & 6) || (flags & 6)) return ERR_SHARING;
        if (s.archive->extended != ((flags & ARCHIVE_OPEN_EXTENDED) != 0)) continue;
        *found = s.archive;
    }
    return 0;
}

int32_t SlotAllocate()
{
    if (g_handles.openCount >= HANDLE_SLOTS) return 0;
    uint16_t index;
    if (g_handles.highWater == g_handles.openCount) {
        index = g_handles.highWater++;
    } else {
        index = 0;
        while (index < g_handles.highWater && g_handles.slots[index].state != SLOT_FREE) ++index;
        if (index == g_handles.highWater) ++g_handles.highWater;
    }
    ++g_handles.openCount;
    g_handles.slots[index].state = SLOT_RESERVED;
    return index + 1;
}

void SlotRelease(int32_t handle)
{
    HandleSlot& s = g_handles.slots[handle - 1];
    s.archive = nullptr;
    s.state = SLOT_FREE;
    --g_handles.openCount;
    if (handle == g_handles.highWater)
        while (g_handles.highWater > 0 && g_handles.slots[g_handles.highWater - 1].state == SLOT_FREE)
            --g_handles.highWater;
}

void SlotFill(HandleSlot& s, ArchiveRecord* archive, uint16_t flags, ProgressCallback progress,
              uintptr_t progressUser, uintptr_t io1, uintptr_t io2)
{
    s.archive = archive;
    s.openFlags = flags;
    s.state = SLOT_RESERVED;
    s.progressCallback = progress;
    s.progressUser = progressUser;
    s.ioContext1 = io1;
    s.ioContext2 = io2;
    s.progressScale = 100;
    s.progressBase = 0;
}

}  // namespace

HandleSlot* HandleValidate(int32_t handle)
{
    const uint16_t index = static_cast<uint16_t>(handle - 1);
    if (index >= g_handles.highWater || index >= HANDLE_SLOTS) return nullptr;
    HandleSlot* s = &g_handles.slots[index];
    if (!s->archive || s->state != SLOT_OPEN) return nullptr;
    return s;
}

int32_t EntryAttach(ArchiveRecord* archive, EntryRecord* entry)
{
    if (!archive->entries) {
        archive->entries = static_cast<EntryRecord**>(BlockArrayCreate(100, 4, 3, sizeof(EntryRecord*)));
        if (!archive->entries) return ERR_MEMORY;
    }
    void* elements = archive->entries;
    const uint16_t at = BlockArrayInsert(&elements, BLOCK_ARRAY_APPEND, &entry);
    archive->entries = static_cast<EntryRecord**>(elements);
    if (at == BLOCK_ARRAY_FAIL) return ERR_MEMORY;
    ++archive->entryCount;
    return 0;
}

extern "C" VLD_API int32_t VLD_CALL ArchiveOpen(const char* path, int32_t* handleOut, uint16_t flags,
                                                ProgressCallback progress, uintptr_t progressUser,
                                                uintptr_t ioContext1, uintptr_t ioContext2)
{
    if (!path || !handleOut) return ERR_PARAM;
    // Choice: a path that does not fit the record's 269 bytes is refused.
    if (std::strlen(path) > 268) return ERR_PARAM;
    ArchiveRecord* found = nullptr;
    if (const int32_t st = ArchiveFind(path, flags, &found); st != 0) return st;
    const int32_t handle = SlotAllocate();
    *handleOut = handle;
    if (handle == 0) return ERR_NO_SLOT;
    HandleSlot& slot = g_handles.slots[handle - 1];

    int32_t status = 0;
    if (!found) {
        FileRecord* file = nullptr;
        status = FileRecordOpen(path, OpenModeFromFlags(flags), &file, ioContext1, ioContext2);
        if (status == 0) {
            auto* archive = static_cast<ArchiveRecord*>(MemBlockAlloc(sizeof(ArchiveRecord)));
            if (!archive) {
                status = ERR_MEMORY;
                FileRecordClose(file, 0, ioContext1, ioContext2);
            } else {
                SlotFill(slot, archive, flags, progress, progressUser, ioContext1, ioContext2);
                archive->comment = g_emptyString;
                archive->file = file;
                archive->extended = (flags & ARCHIVE_OPEN_EXTENDED) != 0;
                std::memcpy(archive->archivePath, path, std::strlen(path) + 1);
                status = ArchiveReadDirectory(&slot);
                if (status != 0) {
                    FileRecordClose(archive->file, 0, ioContext1, ioContext2);
                    archive->file = nullptr;
                    ArchiveFree(archive);
                }
            }
        }
    } else {
        SlotFill(slot, found, flags, progress, progressUser, ioContext1, ioContext2);
    }
    if (status != 0) {
        SlotRelease(handle);
        *handleOut = 0;
        return status;
    }
    ++slot.archive->handleCount;
    slot.state = SLOT_OPEN;
    return 0;
}

extern "C" VLD_API int32_t VLD_CALL ArchiveClose(int32_t handle)
{
    HandleSlot* slot = HandleValidate(handle);
    if (!slot) return ERR_PARAM;
    ArchiveRecord* archive = slot->archive;
    int32_t status = 0;
    if (archive->handleCount == 1) {
        status = FileRecordClose(archive->file, 0, slot->ioContext1, slot->ioContext2);
        archive->file = nullptr;
    }
    --archive->handleCount;
    SlotRelease(handle);
    if (archive->handleCount == 0) ArchiveFree(archive);
    return status;
}
