// Shared body of the directory-reader targets: the input becomes the archive
// file (one in-memory file, made once and rewritten per input) and one reader
// reads its directory straight away, without format detection, handle table or
// path lookups in between.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/records.h"
#include "host/file_record.h"
#include "host/memory.h"
#include "host/platform.h"
#include "vldunarc.h"

namespace fuzzreader {

inline int ArchiveFd()
{
    static const int fd = [] {
        const int f = memfd_create("vldfuzz-archive", MFD_CLOEXEC);
        if (f < 0) std::abort();
        return f;
    }();
    return fd;
}

// Reads the directory of `data` with `reader`; every entry it keeps must be
// well formed.
inline void ReadDirectoryOnce(const uint8_t* data, size_t size, int32_t (*reader)(HandleSlot*))
{
    const int fd = ArchiveFd();
    if (ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) std::abort();
    FileRecord* file = nullptr;
    if (FileRecordAttach(fd, &file) != 0) return;
    auto* archive = static_cast<ArchiveRecord*>(MemBlockAlloc(sizeof(ArchiveRecord)));
    if (!archive) std::abort();
    archive->comment = g_emptyString;
    archive->file = file;
    archive->handleCount = 1;
    std::memcpy(archive->archivePath, "fuzz.arc", 9);
    HandleSlot slot = {};
    slot.archive = archive;
    slot.openFlags = 1;
    slot.progressScale = 100;
    if (reader(&slot) == 0) {
        for (uint16_t i = 0; i < archive->entryCount; ++i) {
            const EntryRecord* e = archive->entries[i];
            if (!e || !e->path || !e->comment || memchr(e->name, 0, sizeof e->name) == nullptr) std::abort();
            if (std::strlen(e->path) >= HOST_PATH_MAX) std::abort();
            uint8_t info[ENTRY_INFO_FIXED_SIZE + HOST_PATH_MAX];
            EntryInfoBuild(e, info);
        }
    } else if (archive->entryCount != 0) {
        std::abort();  // a reader that fails frees what it attached
    }
    ArchiveFree(archive);
    MemFree(file);
}

}  // namespace fuzzreader
