// File access adapters over the platform layer.
#include "host/file_record.h"

#include <cstring>
#include <initializer_list>

#include "host/platform.h"

namespace {

// The file calls as the adapters use them, each with the fault seam's check in front.
int32_t Write(int32_t h, const void* buffer, uint16_t count)
{
    if (HostFaultHit(HostFault::Write)) return -1;
    // A write of no bytes would cut the file at the current position on Windows.
    if (count == 0) return 0;
    return static_cast<int32_t>(FileWrite(h, static_cast<const char*>(buffer), count));
}

int32_t Seek(int32_t h, int32_t offset, int32_t origin)
{
    if (HostFaultHit(HostFault::Seek)) return -1;
    return FileSeek(h, offset, origin);
}

int32_t Close(int32_t h)
{
    const bool fail = HostFaultHit(HostFault::Close);
    const int32_t r = FileClose(h);  // closed even when the seam reports a failure
    return fail ? -1 : r;
}

// Reads and seeks of every source, with the same seams and the same results as the file
// calls above: reads stop at the size, a seek may pass it, positions are 32-bit. Files are
// read at `position`, through the read-ahead block where it holds it.
int32_t RecordRead(FileRecord* r, void* buffer, uint16_t count)
{
    if (HostFaultHit(HostFault::Read)) return -1;
    if (r->position >= r->size) return 0;
    const int64_t left = r->size - r->position;
    const auto n = static_cast<uint16_t>(left < count ? left : count);
    auto* out = static_cast<uint8_t*>(buffer);
    if (r->source == FILE_SOURCE_MEMORY) {
        std::memcpy(out, r->memory + r->position, n);
        r->position += n;
        return n;
    }
    uint16_t done = 0;
    if (r->position >= r->aheadAt && r->position < r->aheadAt + r->aheadLength) {
        const auto from = static_cast<uint32_t>(r->position - r->aheadAt);
        done = static_cast<uint16_t>(n < r->aheadLength - from ? n : r->aheadLength - from);
        std::memcpy(out, r->ahead + from, done);
        r->position += done;
        if (done == n) return n;
    }
    const auto want = static_cast<uint16_t>(n - done);
    int32_t got;
    r->osPosition = -1;  // Windows moves the handle's position to read at an offset
    if (!r->ahead || want >= FILE_AHEAD_SIZE / 2) {  // a file written, or a read as long as half a block
        got = FileReadAt(r->osHandle, r->position, out + done, want);
    } else {
        r->aheadLength = 0;
        const int64_t fill = r->size - r->position < FILE_AHEAD_SIZE ? r->size - r->position : FILE_AHEAD_SIZE;
        got = FileReadAt(r->osHandle, r->position, r->ahead, static_cast<uint16_t>(fill));
        if (got > 0) {
            r->aheadAt = r->position;
            r->aheadLength = static_cast<uint32_t>(got);
            if (got > want) got = want;
            std::memcpy(out + done, r->ahead, static_cast<size_t>(got));
        }
    }
    if (got < 0) return -1;
    r->position += got;
    return done + got;
}

int32_t RecordSeek(FileRecord* r, int32_t offset, int32_t origin)
{
    if (HostFaultHit(HostFault::Seek)) return -1;
    int64_t base;
    switch (origin) {
    case 0: base = 0; break;
    case 1: base = r->position; break;
    case 2: base = r->size; break;
    default: return -1;
    }
    const int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) return -1;
    r->position = target;
    return static_cast<int32_t>(target);
}

int32_t HeldClose(FileRecord* r)
{
    const bool fail = HostFaultHit(HostFault::Close);
    const int32_t closed = r->source == FILE_SOURCE_DUPLICATE ? FileCloseDuplicate(r->osHandle) : 0;
    return fail ? -1 : closed;
}

// A record, with its read-ahead block in the same allocation for the files it reads.
FileRecord* RecordAlloc(bool reads)
{
    const uint32_t bytes = sizeof(FileRecord) + (reads ? FILE_AHEAD_SIZE : 0);
    auto* r = static_cast<FileRecord*>(MemAlloc(MEM_MOVEABLE, bytes));
    if (!r) return nullptr;
    std::memset(r, 0, sizeof *r);
    if (reads) r->ahead = reinterpret_cast<uint8_t*>(r + 1);
    return r;
}

// A file the library opened, positioned at its start.
int32_t Attach(int32_t osHandle, bool reads, FileRecord** out)
{
    const int32_t size = Seek(osHandle, 0, 2);
    if (size < 0) return size;
    if (Seek(osHandle, 0, 0) != 0) return -1;
    FileRecord* r = RecordAlloc(reads);
    if (!r) return -1;
    r->osHandle = osHandle;
    r->size = size;
    *out = r;
    return 0;
}

}  // namespace

int32_t FileRecordAttach(int32_t osHandle, FileRecord** out) { return Attach(osHandle, true, out); }

int32_t FileRecordOpenMemory(const void* data, uint32_t size, FileRecord** out)
{
    if (!data || !out) return -1;
    *out = nullptr;
    if (size > INT32_MAX) return -1;  // as the open of a file that long fails
    FileRecord* r = RecordAlloc(false);
    if (!r) return -1;
    r->osHandle = -1;
    r->size = static_cast<int32_t>(size);
    r->source = FILE_SOURCE_MEMORY;
    r->memory = static_cast<const uint8_t*>(data);
    *out = r;
    return 0;
}

int32_t FileRecordOpenDuplicate(intptr_t callerHandle, FileRecord** out)
{
    if (!out) return -1;
    *out = nullptr;
    int32_t size = 0;
    const int32_t h = FileDuplicateForRead(callerHandle, &size);
    if (h == -1) return -1;
    FileRecord* r = RecordAlloc(true);
    if (!r) {
        FileCloseDuplicate(h);
        return -1;
    }
    r->osHandle = h;
    r->size = size;
    r->source = FILE_SOURCE_DUPLICATE;
    *out = r;
    return 0;
}

int32_t FileRecordOpen(const char* path, int32_t mode, FileRecord** out)
{
    if (!path || !out) return -1;
    *out = nullptr;
    const int32_t h = FileOpen(path, mode);
    if (h == -1) return -1;
    if (const int32_t st = Attach(h, true, out); st != 0) {
        Close(h);
        return st;
    }
    return 0;
}

int32_t FileRecordCreate(const char* path, int32_t attributes, FileRecord** out)
{
    if (!path || !out) return -1;
    *out = nullptr;
    const int32_t h = FileCreate(path, attributes);
    if (h == -1) return -1;
    if (const int32_t st = Attach(h, false, out); st != 0) {
        Close(h);
        PathDelete(path);
        return st;
    }
    return 0;
}

int32_t FileRecordOpenToRewrite(const char* path, int32_t attributes, FileRecord** out)
{
    if (!path || !out) return -1;
    *out = nullptr;
    int32_t size = 0;
    const int32_t h = FileOpenToRewrite(path, attributes, &size);
    if (h == -1) return -1;
    FileRecord* r = RecordAlloc(false);
    if (!r) {
        Close(h);
        PathDelete(path);
        return -1;
    }
    r->osHandle = h;
    r->size = size;  // at its start: the open leaves it there
    *out = r;
    return 0;
}

int32_t FileRecordCut(FileRecord* record)
{
    if (!record || record->source != FILE_SOURCE_OS) return -1;
    FileRecord& r = *record;
    if (r.size <= r.position) return 0;  // written to its end or past it: nothing to cut
    const auto end = static_cast<int32_t>(r.position);
    r.osPosition = -1;
    if (FileSetEnd(r.osHandle, end) != 0) return -1;
    r.size = end;
    return 0;
}

int32_t FileRecordRead(FileRecord* record, void* buffer, uint16_t count)
{
    if (!record || !buffer) return -1;
    return RecordRead(record, buffer, count);
}

int32_t FileRecordWrite(FileRecord* record, const void* buffer, uint16_t count)
{
    if (!record || !buffer || record->source != FILE_SOURCE_OS) return -1;
    FileRecord& r = *record;
    r.aheadLength = 0;  // what is written may lie in the block
    if (r.osPosition != r.position) {
        if (Seek(r.osHandle, static_cast<int32_t>(r.position), 0) != r.position) return -1;
        r.osPosition = r.position;
    }
    const int32_t written = Write(r.osHandle, buffer, count);
    if (written < 0) {
        r.osPosition = -1;
        return written;
    }
    r.position += written;
    r.osPosition = r.position;
    if (r.position > r.size) r.size = static_cast<int32_t>(r.position);
    return written;
}

int32_t FileRecordTell(FileRecord* record)
{
    if (!record) return -1;
    return RecordSeek(record, 0, 1);
}

int32_t FileRecordSeek(FileRecord* record, int32_t offset, int32_t origin)
{
    if (!record) return -1;
    return RecordSeek(record, offset, origin);
}

int32_t FileRecordClose(FileRecord* record)
{
    if (!record) return -1;
    const int32_t r = record->source == FILE_SOURCE_OS ? Close(record->osHandle) : HeldClose(record);
    MemFree(record);
    return r;
}

int32_t PathDelete(const char* path) { return FileDelete(path) == 0 ? 0 : -1; }

int32_t PathMakeDirectory(const char* path) { return DirMakePath(path) == 0 ? 0 : -1; }

int32_t PathSetAttributes(const char* path, uint16_t attributes)
{
    if (!path) return -1;
    return FileSetAttr(path, attributes) == 65535 ? -1 : 0;
}

int32_t HandleSetAttributes(int32_t osHandle, uint16_t attributes)
{
    return FileSetAttrHandle(osHandle, attributes) == 65535 ? -1 : 0;
}

int32_t HandleSetDosTime(int32_t osHandle, uint32_t dosDateTime)
{
    HostFileTime ft;
    DosTimeToFileTime(static_cast<uint16_t>(dosDateTime >> 16), static_cast<uint16_t>(dosDateTime), &ft);
    for (int32_t kind : {0, 4, 6})
        if (FileSetTime(osHandle, kind, &ft) != 0) return -1;
    return 0;
}
