// The platform layer over Win32: the host library's file, time and directory services. The
// character, file and temporary-name calls are the system's own (<windows.h>). Nothing here
// allocates: paths live in fixed buffers, so no exception can start in this layer.
#ifdef _WIN32
#include <cstdio>
#include <cstring>

#include "host/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <ntsecapi.h>  // RtlGenRandom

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

// Removes the plain file at the path through a handle that was checked first: opened
// without following a reparse point, never a directory, a device or a read-only file.
bool RemovePlainFile(const char* path)
{
    HANDLE h = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_DISPOSITION_INFO gone = {TRUE};
    const bool ok = IsPlainFile(h) && SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    CloseHandle(h);
    return ok;
}

// Security attributes that give the calling user, and no one else, full access to a new
// directory and to what is made inside it. The buffers are the caller's.
struct PrivateAccess {
    SECURITY_ATTRIBUTES attributes;
    SECURITY_DESCRIPTOR descriptor;
    alignas(8) uint8_t user[256];  // TOKEN_USER and its SID
    alignas(8) uint8_t acl[256];
};

bool MakePrivateAccess(PrivateAccess* p)
{
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD got = 0;
    const BOOL have = GetTokenInformation(token, TokenUser, p->user, sizeof p->user, &got);
    CloseHandle(token);
    if (!have) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(p->user)->User.Sid;
    auto* acl = reinterpret_cast<ACL*>(p->acl);
    if (!InitializeAcl(acl, sizeof p->acl, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&p->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&p->descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&p->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    p->attributes.nLength = sizeof p->attributes;
    p->attributes.lpSecurityDescriptor = &p->descriptor;
    p->attributes.bInheritHandle = FALSE;
    return true;
}

}  // namespace

// The host library's character, file and temporary-name calls: the system's own.
bool TextIsLeadByte(uint8_t b) { return IsDBCSLeadByte(b) != 0; }
const char* TextNext(const char* p) { return CharNextA(p); }
const char* TextPrev(const char* start, const char* p) { return CharPrevA(start, p); }
char* TextLower(char* s) { return CharLowerA(s); }
bool TextIsLetter(char c) { return IsCharAlphaA(c) != 0; }
int TextCompareNoCase(const char* a, const char* b) { return lstrcmpiA(a, b); }

int32_t FileRead(int32_t handle, void* buffer, uint16_t count)
{
    const UINT n = _lread(static_cast<HFILE>(handle), buffer, count);
    return n == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<int32_t>(n);
}

int32_t FileWrite(int32_t handle, const void* buffer, uint16_t count)
{
    const UINT n = _lwrite(static_cast<HFILE>(handle), static_cast<LPCCH>(buffer), count);
    return n == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<int32_t>(n);
}

int32_t FileSeek(int32_t handle, int32_t offset, int32_t origin)
{
    return _llseek(static_cast<HFILE>(handle), offset, origin);
}

int32_t FileClose(int32_t handle) { return _lclose(static_cast<HFILE>(handle)) == HFILE_ERROR ? -1 : 0; }

uint32_t TempDirGet(uint32_t size, char* buffer) { return GetTempPathA(size, buffer); }

uint32_t TempFileMake(const char* dir, const char* prefix, uint32_t unique, char* out)
{
    return GetTempFileNameA(dir, prefix, unique, out);
}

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
    // Always a new file: CREATE_NEW fails on anything already at the path, a reparse point
    // included. A plain writable file there is removed first and made anew, so that no
    // other name of it (a hard link) is written; a directory, link or read-only file is
    // refused. Whatever takes the name in between makes the exclusive create fail.
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, kFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || !RemovePlainFile(path)) return -1;
        h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, kFlags, nullptr);
        if (h == INVALID_HANDLE_VALUE) return -1;
    }
    if (!IsPlainFile(h)) {
        CloseHandle(h);
        return -1;
    }
    return ToHfile(h);
}

int32_t FileOpenToRewrite(const char* path, int32_t attributes, int32_t* size)
{
    if (HostFaultHit(HostFault::Open) || !size || !Usable(path)) return -1;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, kFlags, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        LARGE_INTEGER length;
        if (IsPlainFile(h) && GetFileInformationByHandle(h, &info) && info.nNumberOfLinks == 1 &&
            GetFileSizeEx(h, &length) && length.QuadPart <= INT32_MAX) {
            *size = static_cast<int32_t>(length.QuadPart);
            return ToHfile(h);
        }
        CloseHandle(h);
        // Anything else at the name goes (a link itself, never what it points to), as the
        // name is the caller's own; what cannot be deleted makes the create fail.
        DeleteFileA(path);
    }
    *size = 0;
    return FileCreate(path, attributes);
}

int32_t FileSetEnd(int32_t handle, int32_t size)
{
    if (HostFaultHit(HostFault::Write) || size < 0) return -1;
    LARGE_INTEGER at;
    at.QuadPart = size;
    HANDLE h = ToHandle(handle);
    return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h) ? 0 : -1;
}

int32_t FileDuplicateForRead(intptr_t callerHandle, int32_t* size)
{
    HANDLE caller = reinterpret_cast<HANDLE>(callerHandle);
    if (HostFaultHit(HostFault::Open) || !size || !caller || caller == INVALID_HANDLE_VALUE) return -1;
    if (GetFileType(caller) != FILE_TYPE_DISK) return -1;
    // A new open of the same file, with a file position of its own: a handle from
    // DuplicateHandle would share, and move, the caller's.
    HANDLE h = ReOpenFile(caller, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (h == INVALID_HANDLE_VALUE) return -1;
    BY_HANDLE_FILE_INFORMATION info;
    LARGE_INTEGER length;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !GetFileSizeEx(h, &length) ||
        length.QuadPart > INT32_MAX) {
        CloseHandle(h);
        return -1;
    }
    *size = static_cast<int32_t>(length.QuadPart);
    return ToHfile(h);
}

int32_t FileReadAt(int32_t handle, int64_t offset, void* buffer, uint16_t count)
{
    // The position this moves is the library's own handle's.
    LARGE_INTEGER at;
    at.QuadPart = offset;
    DWORD got = 0;
    HANDLE h = ToHandle(handle);
    if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !ReadFile(h, buffer, count, &got, nullptr)) return -1;
    return static_cast<int32_t>(got);
}

int32_t FileCloseDuplicate(int32_t handle) { return CloseHandle(ToHandle(handle)) ? 0 : -1; }

int32_t FileDelete(const char* path)
{
    if (!Usable(path)) return -1;
    return DeleteFileA(path) ? 0 : -1;
}

int32_t FileSetAttr(const char* path, uint16_t attributes)
{
    if (!Usable(path)) return 65535;
    // What the file is and its new attributes are read and set through one handle, opened
    // without following a reparse point.
    HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 65535;
    const int32_t result = FileSetAttrHandle(ToHfile(h), attributes);
    CloseHandle(h);
    return result;
}

int32_t FileSetAttrHandle(int32_t handle, uint16_t attributes)
{
    HANDLE h = ToHandle(handle);
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return 65535;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    // The DOS bits a file keeps: read-only, hidden, system, archive. Times of 0 are left as
    // they are. A file open for writing stays writable through its handle.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                         FILE_ATTRIBUTE_ARCHIVE);
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) ? 0 : 65535;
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

int32_t LocalTimeToUnix(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                        int64_t* out)
{
    if (!out) return -1;
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    // The zone's rule for that date, not today's bias (which LocalFileTimeToFileTime would use).
    SYSTEMTIME utc;
    FILETIME ft;
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft)) return -1;
    const uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    *out = static_cast<int64_t>(ticks / 10000000ull) - 11644473600ll;
    return 0;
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

int32_t DirMakePrivate(const char* parent, char* out)
{
    if (HostFaultHit(HostFault::Create) || !Usable(parent) || !out) return -1;
    PrivateAccess access;
    if (!MakePrivateAccess(&access)) return -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // 64 bits from the system's random source: a name nobody can guess and plant first.
        uint8_t r[8];
        if (!RtlGenRandom(r, sizeof r)) return -1;
        char name[24];
        std::snprintf(name, sizeof name, "vld%02x%02x%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5],
                      r[6], r[7]);
        char dir[HOST_PATH_MAX];
        std::strcpy(dir, parent);
        if (NameAppendFile(dir, name) != 0) return -1;
        if (!CreateDirectoryA(dir, &access.attributes)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return -1;
        }
        std::strcpy(out, dir);
        return 0;
    }
    return -1;
}

int32_t DirRemove(const char* path)
{
    if (!Usable(path)) return -1;
    return RemoveDirectoryA(path) ? 0 : -1;  // a junction goes itself; what it points at stays
}

#endif  // _WIN32
