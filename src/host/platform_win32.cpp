// The platform layer over Win32: the host library's file, time and directory services. The
// character, file and temporary-name calls are the system's own (<windows.h>). Nothing here
// allocates: paths live in fixed buffers, so no exception can start in this layer.
#ifdef _WIN32
#include <cstring>

#include "host/platform.h"

namespace {

// A handle as the 16-bit-compatible file calls take it.
int32_t ToHfile(HANDLE h) { return h == INVALID_HANDLE_VALUE ? -1 : static_cast<int32_t>(reinterpret_cast<intptr_t>(h)); }
HANDLE ToHandle(int32_t h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

bool Usable(const char* path) { return path && *path && std::strlen(path) < HOST_PATH_MAX; }

// What a created file must not be: a directory, a link, or a file marked read-only (which
// the system may let an administrator open for writing all the same).
constexpr DWORD kNotForWriting = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;

// The handle names an ordinary writable file on a disk, not a directory, a device, a pipe
// or a link.
bool IsPlainFile(HANDLE h)
{
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    return (info.dwFileAttributes & kNotForWriting) == 0;
}

// The sharing that an open mode's share bits grant to other openers.
DWORD ShareFor(int32_t mode)
{
    switch (mode & 0x70) {
    case OPEN_SHARE_EXCLUSIVE: return 0;
    case 0x20: return FILE_SHARE_READ;   // deny write
    case 0x30: return FILE_SHARE_WRITE;  // deny read
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    }
}

}  // namespace

int32_t FileOpen(const char* path, int32_t mode)
{
    if (HostFaultHit(HostFault::Open) || !Usable(path)) return -1;
    const DWORD access = (mode & 3) == OPEN_READWRITE ? GENERIC_READ | GENERIC_WRITE
                         : (mode & 3) == 1         ? GENERIC_WRITE
                                                   : GENERIC_READ;
    HANDLE h = CreateFileA(path, access, ShareFor(mode), nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (GetFileType(h) != FILE_TYPE_DISK) {  // a device or a pipe is no archive
        CloseHandle(h);
        return -1;
    }
    return ToHfile(h);
}

int32_t FileCreate(const char* path, int32_t /*attributes*/)
{
    if (HostFaultHit(HostFault::Create) || !Usable(path)) return -1;
    // A directory, a link or a read-only file at the path is refused before anything is
    // written: the file is opened without truncation and without following a reparse
    // point, checked, and only then emptied.
    const DWORD attrs = GetFileAttributesA(path);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & kNotForWriting)) return -1;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (!IsPlainFile(h) || SetFilePointer(h, 0, nullptr, FILE_BEGIN) != 0 || !SetEndOfFile(h)) {
        CloseHandle(h);
        return -1;
    }
    return ToHfile(h);
}

int32_t FileDelete(const char* path)
{
    if (!Usable(path)) return -1;
    return DeleteFileA(path) ? 0 : -1;
}

int32_t FileSetAttr(const char* path, uint16_t attributes)
{
    if (!Usable(path)) return 65535;
    const DWORD now = GetFileAttributesA(path);
    if (now == INVALID_FILE_ATTRIBUTES || (now & FILE_ATTRIBUTE_REPARSE_POINT)) return 65535;
    if (now & FILE_ATTRIBUTE_DIRECTORY) return 0;
    // The DOS bits a file keeps: read-only, hidden, system, archive.
    DWORD want = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE);
    if (want == 0) want = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesA(path, want) ? 0 : 65535;
}

int32_t DosTimeToFileTime(uint16_t dosDate, uint16_t dosTime, HostFileTime* out)
{
    if (!out) return 0;
    FILETIME local = {0, 0}, utc = {0, 0};
    // DOS times are local time; file times are UTC.
    if (!DosDateTimeToFileTime(dosDate, dosTime, &local) || !LocalFileTimeToFileTime(&local, &utc)) utc = {0, 0};
    out->low = utc.dwLowDateTime;
    out->high = utc.dwHighDateTime;
    return 1;
}

int32_t FileSetTime(int32_t handle, int32_t kind, const HostFileTime* time)
{
    if (!time) return -1;
    FILETIME ft;
    ft.dwLowDateTime = time->low;
    ft.dwHighDateTime = time->high;
    const FILETIME* created = kind == 0 ? &ft : nullptr;
    const FILETIME* accessed = kind == 4 ? &ft : nullptr;
    const FILETIME* written = kind == 6 ? &ft : nullptr;
    if (!created && !accessed && !written) return -1;
    return SetFileTime(ToHandle(handle), created, accessed, written) ? 0 : -1;
}

int32_t DirMakePath(const char* path)
{
    if (!Usable(path)) return -1;
    char part[HOST_PATH_MAX];
    std::strcpy(part, path);
    size_t len = std::strlen(part);
    while (len > 1 && NameIsSeparator(*CharPrevA(part, part + len)) && part[len - 2] != ':') part[--len] = '\0';

    // The part that is never created: a drive ("C:", "C:\"), or a share ("\\server\share").
    const char* p = part;
    if (IsCharAlphaA(part[0]) && part[1] == ':') {
        p = part + 2;
        if (NameIsSeparator(*p)) ++p;
    } else if (NameIsSeparator(part[0]) && NameIsSeparator(part[1])) {
        int seps = 0;
        for (p = part + 2; *p; p = CharNextA(p))
            if (NameIsSeparator(*p) && ++seps == 2) break;
        if (!*p) return 0;  // only a share: nothing to make
        ++p;
    } else if (NameIsSeparator(part[0])) {
        ++p;
    }

    for (char* q = const_cast<char*>(p);; q = CharNextA(q)) {
        const bool end = *q == '\0';
        if (!end && !(NameIsSeparator(*q) && CharNextA(q) == q + 1)) continue;
        const char saved = *q;
        *q = '\0';
        if (q > p) {
            const DWORD attrs = GetFileAttributesA(part);
            if (attrs == INVALID_FILE_ATTRIBUTES) {
                if (!CreateDirectoryA(part, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return -1;
            } else if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
                return -1;  // a file or a link in the way
            }
        }
        *q = saved;
        if (end) break;
    }
    return 0;
}

#endif  // _WIN32
