// The handle table: ten slots over shared archive records.
//
// Threads: the table's own state (the slots, the two counts, and each archive record's
// handle count) is read and changed only under the platform layer's handle lock. The lock
// is held for short table updates and never across a file open, a directory read, a decode
// or a callback, so a callback may call back into the library. Handles opened on different
// threads never share an archive record: a shared record shares one open file and its
// position, which only calls on one thread may take turns with.
#include <cstring>
#include <thread>

#include "formats/detect.h"
#include "handles/entry_decode.h"
#include "handles/handle_table.h"
#include "host/host_lock.h"
#include "host/memory.h"
#include "host/platform.h"

HandleTable g_handles;

namespace {

// The thread that opened each slot, beside the table so that the slot records keep their
// layout; read and written under the handle lock like the slots themselves.
std::thread::id g_slotOwner[HANDLE_SLOTS];

uint16_t OpenModeFromFlags(uint16_t flags)
{
    if (flags & ARCHIVE_OPEN_WRITE) return OPEN_READWRITE | OPEN_SHARE_EXCLUSIVE;
    if (flags & ARCHIVE_OPEN_EXCLUSIVE) return OPEN_READ | OPEN_SHARE_EXCLUSIVE;
    return OPEN_READ;
}

bool SamePath(const char* a, const char* b)
{
#ifdef _WIN32
    return TextCompareNoCase(a, b) == 0;
#else
    // POSIX names are case-sensitive: two different files must never share one record.
    return std::strcmp(a, b) == 0;
#endif
}

// The shared record of an open archive with this path; sharing is refused when either
// side asks for write or exclusive access, whichever thread holds the other handle. A record
// opened from memory or a descriptor has no path and is never found. Only a
// record opened on the calling thread is shared, and a record read under the extended rules
// serves only opens that ask for them (and the other way round). Called with the handle lock
// held.
int32_t ArchiveFind(const char* path, uint16_t flags, ArchiveRecord** found)
{
    *found = nullptr;
    const std::thread::id self = std::this_thread::get_id();
    for (uint16_t i = 0; i < g_handles.highWater; ++i) {
        const HandleSlot& s = g_handles.slots[i];
        if (s.state == SLOT_FREE || s.state == SLOT_RESERVED || !s.archive) continue;
        if (!s.archive->archivePath[0]) continue;  // opened from memory or a descriptor: never shared
        if (!SamePath(path, s.archive->archivePath)) continue;
        if ((s.openFlags & 6) || (flags & 6)) return ERR_SHARING;
        if (s.archive->extended != ((flags & ARCHIVE_OPEN_EXTENDED) != 0)) continue;
        if (g_slotOwner[i] == self) *found = s.archive;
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
    g_slotOwner[index] = std::this_thread::get_id();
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
              uintptr_t progressUser)
{
    s.archive = archive;
    s.openFlags = flags;
    s.state = SLOT_RESERVED;
    s.progressCallback = progress;
    s.progressUser = progressUser;
    s.progressScale = 100;
    s.progressBase = 0;
}

// The open slot of a handle, or null. Called with the handle lock held.
HandleSlot* SlotLookup(int32_t handle)
{
    const uint16_t index = static_cast<uint16_t>(handle - 1);
    if (index >= g_handles.highWater || index >= HANDLE_SLOTS) return nullptr;
    HandleSlot* s = &g_handles.slots[index];
    if (!s->archive || s->state != SLOT_OPEN) return nullptr;
    return s;
}

}  // namespace

HandleSlot* HandleValidate(int32_t handle)
{
    HostLockGuard guard(HostLockId::Handles);
    return SlotLookup(handle);
}

namespace {

// What an open reads: a file by its path, which is how records are found and shared, or a
// source the caller holds (bytes in memory, an open file), which always gets a record of its
// own and leaves the record's path empty.
struct OpenSource {
    const char* path;
    const void* data;
    uint32_t size;
    intptr_t osHandle;
    bool isHandle;
};

int32_t SourceOpen(const OpenSource& src, uint16_t flags, FileRecord** file)
{
    if (src.path) return FileRecordOpen(src.path, OpenModeFromFlags(flags), file);
    if (src.isHandle) return FileRecordOpenDuplicate(src.osHandle, file);
    return FileRecordOpenMemory(src.data, src.size, file);
}

// Every open, once its arguments are checked: a slot, the file, the record and its directory.
int32_t ArchiveOpenFrom(const OpenSource& src, int32_t* handleOut, uint16_t flags, ProgressCallback progress,
                          uintptr_t progressUser)
{
    int32_t handle = 0;
    {
        HostLockGuard guard(HostLockId::Handles);
        ArchiveRecord* found = nullptr;
        if (src.path)
            if (const int32_t st = ArchiveFind(src.path, flags, &found); st != 0) return st;
        handle = SlotAllocate();
        *handleOut = handle;
        if (handle == 0) return ERR_NO_SLOT;
        if (found) {
            // The record's directory, as read by the first open, serves this handle too.
            HandleSlot& slot = g_handles.slots[handle - 1];
            SlotFill(slot, found, flags, progress, progressUser);
            ++found->handleCount;
            slot.state = SLOT_OPEN;
            return 0;
        }
    }

    // A new record: the slot stays reserved (no other call looks at it) while the file is
    // opened and its directory read without the lock, on a copy of the slot.
    HandleSlot pending{};
    FileRecord* file = nullptr;
    int32_t status = SourceOpen(src, flags, &file);
    if (status == 0) {
        auto* archive = static_cast<ArchiveRecord*>(MemBlockAlloc(sizeof(ArchiveRecord)));
        if (!archive) {
            status = ERR_MEMORY;
            FileRecordClose(file);
        } else {
            SlotFill(pending, archive, flags, progress, progressUser);
            archive->comment = g_emptyString;
            archive->file = file;
            archive->extended = (flags & ARCHIVE_OPEN_EXTENDED) != 0;
            if (src.path) std::memcpy(archive->archivePath, src.path, std::strlen(src.path) + 1);
            status = ArchiveReadDirectory(&pending);
            if (status == 0) status = EntrySizesFind(&pending);
            if (status != 0) {
                FileRecordClose(archive->file);
                archive->file = nullptr;
                ArchiveFree(archive);
            }
        }
    }
    HostLockGuard guard(HostLockId::Handles);
    if (status != 0) {
        SlotRelease(handle);
        *handleOut = 0;
        return status;
    }
    HandleSlot& slot = g_handles.slots[handle - 1];
    slot = pending;
    ++slot.archive->handleCount;
    slot.state = SLOT_OPEN;
    return 0;
}

// Write and exclusive access are sharing rules between opens of one named file; a source
// the caller holds has no name to share, so they cannot be honoured there.
bool HeldSourceFlagsValid(uint16_t flags) { return (flags & (ARCHIVE_OPEN_WRITE | ARCHIVE_OPEN_EXCLUSIVE)) == 0; }

}  // namespace

extern "C" VLD_API int32_t VLD_CALL ArchiveOpen(const char* path, int32_t* handleOut, uint16_t flags,
                                                ProgressCallback progress, uintptr_t progressUser,
                                                uintptr_t /*ioContext1*/, uintptr_t /*ioContext2*/)
{
    if (!path || !handleOut) return ERR_PARAM;
    // Choice: a path that does not fit the record's 269 bytes is refused.
    if (std::strlen(path) > 268) return ERR_PARAM;
    return ArchiveOpenFrom({path, nullptr, 0, 0, false}, handleOut, flags, progress, progressUser);
}

// Choice: the caller's bytes are read in place, not copied: a scanner's buffer may be as
// large as the archive, and the header asks the caller to keep it until the close.
extern "C" VLD_API int32_t VLD_CALL ArchiveOpenMemory(const void* data, uint32_t size, int32_t* handleOut,
                                                      uint16_t flags, ProgressCallback progress,
                                                      uintptr_t progressUser)
{
    if (!data || !handleOut || !HeldSourceFlagsValid(flags)) return ERR_PARAM;
    return ArchiveOpenFrom({nullptr, data, size, 0, false}, handleOut, flags, progress, progressUser);
}

extern "C" VLD_API int32_t VLD_CALL ArchiveOpenFd(intptr_t fd, int32_t* handleOut, uint16_t flags,
                                                  ProgressCallback progress, uintptr_t progressUser)
{
#ifdef _WIN32
    const bool noHandle = fd == 0 || fd == -1;  // null, or INVALID_HANDLE_VALUE
#else
    const bool noHandle = fd < 0;
#endif
    if (noHandle || !handleOut || !HeldSourceFlagsValid(flags)) return ERR_PARAM;
    return ArchiveOpenFrom({nullptr, nullptr, 0, fd, true}, handleOut, flags, progress, progressUser);
}

extern "C" VLD_API int32_t VLD_CALL ArchiveClose(int32_t handle)
{
    ArchiveRecord* archive = nullptr;
    {
        HostLockGuard guard(HostLockId::Handles);
        const HandleSlot* slot = SlotLookup(handle);
        if (!slot) return ERR_PARAM;
        archive = slot->archive;
        --archive->handleCount;
        SlotRelease(handle);
        // Another handle still uses the record: its file stays open for it.
        if (archive->handleCount != 0) return 0;
    }
    // The last handle of the record: nothing in the table reaches it any more.
    const int32_t status = FileRecordClose(archive->file);
    archive->file = nullptr;
    ArchiveFree(archive);
    return status;
}

EntryRecord* EntryLookup(int32_t handle, const char* name, uint16_t& index, HandleSlot** slot)
{
    *slot = HandleValidate(handle);
    if (!*slot) return nullptr;
    const ArchiveRecord* a = (*slot)->archive;
    if (name) index = EntryFind(a, name);
    return index < a->entryCount ? a->entries[index] : nullptr;
}
