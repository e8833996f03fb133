// The host library: file, directory, time, name, memory and character-search services of
// our own, with the same names and meanings on every target.
#pragma once
#include <cstdint>

constexpr int HOST_PATH_MAX = 260;  // path buffers: 259 characters and the NUL

// File open modes (Win32 values).
constexpr int32_t OPEN_READ = 0;
constexpr int32_t OPEN_READWRITE = 2;
constexpr int32_t OPEN_SHARE_EXCLUSIVE = 0x10;

// Memory flags (Win32 values): movable, zero-filled, shared.
constexpr uint32_t MEM_MOVEABLE = 0x0002;
constexpr uint32_t MEM_ZEROINIT = 0x0040;
constexpr uint32_t MEM_DDESHARE = 0x2000;

// The ANSI code page of the character calls where the layer provides them itself: 0 for
// single-byte, or 932. On Windows the system's own code page rules and this is only kept.
void HostSetCodePage(uint32_t codePage);
uint32_t HostGetCodePage();

// Files. Handles are the small integers the 16-bit-compatible file calls take; -1 is failure.
// Only an ordinary file opens: a directory, device, pipe or FIFO fails at once.
int32_t FileOpen(const char* path, int32_t mode);
// A new file, created exclusively. A plain writable file already at the path is removed and
// made anew (its permissions kept), so nothing that shares it through a link is written;
// a link, directory, device or read-only file at the path is refused.
// attributes: FILE_CREATE_PRIVATE makes a file only its owner may read (POSIX mode 0600).
constexpr int32_t FILE_CREATE_PRIVATE = 0x8000;
int32_t FileCreate(const char* path, int32_t attributes);
// A file of this process's own, opened to be written over from its start: a plain file with
// one name that the user may write is opened as it is (never through a link); anything else
// at the path but a directory is removed (a link itself, not its target) and a new file made
// there as FileCreate makes it. Its length goes to *size (0 for a new file).
int32_t FileOpenToRewrite(const char* path, int32_t attributes, int32_t* size);
// Ends a file of FileCreate or FileOpenToRewrite at size bytes (the position is left where
// it stands on POSIX, at size on Windows): 0, or -1.
int32_t FileSetEnd(int32_t handle, int32_t size);
int32_t FileDelete(const char* path);                        // 0 on success
// A handle of the library's own to a file the caller has open (a descriptor; on Windows a
// HANDLE), with a file position of its own or read only at given offsets, so that the
// caller's position never moves; the caller may close its own at once. Only an ordinary file
// open for reading is taken, shorter than 2 GiB; its length goes to *size. -1 on failure.
int32_t FileDuplicateForRead(intptr_t callerHandle, int32_t* size);
// Up to count bytes at offset from a handle of FileDuplicateForRead: the number read (fewer
// only at the end of the file), or -1.
int32_t FileReadAt(int32_t handle, int64_t offset, void* buffer, uint16_t count);
int32_t FileCloseDuplicate(int32_t handle);  // 0, or -1
// Checked and changed through one open handle, never through a link: 65535 on failure.
int32_t FileSetAttr(const char* path, uint16_t attributes);
// The same for a file the caller has open (from FileCreate or FileOpen).
int32_t FileSetAttrHandle(int32_t handle, uint16_t attributes);
struct HostFileTime {
    uint32_t low, high;  // 100 ns units since 1601-01-01
};
int32_t DosTimeToFileTime(uint16_t dosDate, uint16_t dosTime, HostFileTime* out);
int32_t FileSetTime(int32_t handle, int32_t kind, const HostFileTime* time);  // 0 on success
// Seconds since 1970-01-01 00:00 UTC of a valid date and time (month 1-12, day 1-31) read on
// this machine's clock: local time, with the daylight-saving rule of that date. 0, or -1 when
// the system cannot convert it.
int32_t LocalTimeToUnix(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                        int64_t* out);
int32_t DirMakePath(const char* path);                                        // 0 on success
// A new directory inside `parent` that only this process's user can enter (mode 0700; on
// Windows an access list that names that user alone), under a name nobody can guess. Its
// path, without a trailing separator, goes to `out` (HOST_PATH_MAX bytes). 0 on success.
int32_t DirMakePrivate(const char* parent, char* out);
int32_t DirRemove(const char* path);  // an empty directory, never a link's target; 0 on success

// Characters of the ANSI code page: each call steps over whole characters, so that the trail
// byte of a double-byte character is never taken for a separator.
bool TextIsLeadByte(uint8_t b);
const char* TextNext(const char* p);                     // at the NUL: p itself
const char* TextPrev(const char* start, const char* p);  // at start: start itself
char* TextLower(char* s);                                // ASCII letters, in place
bool TextIsLetter(char c);
int TextCompareNoCase(const char* a, const char* b);     // <0, 0, >0
const char* TextFindChar(const char* s, char c);         // the first c, or null
const char* TextFindLastChar(const char* s, char c);     // the last c, or null

// Reads, writes, seeks and closes a handle of FileOpen or FileCreate: the count moved, the
// new position, or 0 for a close; -1 on failure. origin: 0 start, 1 current, 2 end.
int32_t FileRead(int32_t handle, void* buffer, uint16_t count);
int32_t FileWrite(int32_t handle, const void* buffer, uint16_t count);
int32_t FileSeek(int32_t handle, int32_t offset, int32_t origin);
int32_t FileClose(int32_t handle);

// The temporary directory, with a trailing separator, into buffer: its length (or the room it
// needs, when that is more than size), 0 on failure.
uint32_t TempDirGet(uint32_t size, char* buffer);
// A new empty file in dir named by up to 3 prefix characters, 4 hex digits and ".TMP" (unique
// 0: a number of its own, made exclusively), its path into out (HOST_PATH_MAX bytes): the
// number, 0 on failure.
uint32_t TempFileMake(const char* dir, const char* prefix, uint32_t unique, char* out);

// Names. Both `\` and `/` separate components; buffers are HOST_PATH_MAX bytes.
int32_t NameValidatePath(const char* name);
void NameReturnFile(const char* path, char* out);
void NameStripFile(char* path);
int32_t NameAppendFile(char* dir, const char* name);  // 0, or nonzero when it would not fit
bool NameIsSeparator(char c);
// The path as handed to a caller of the library: separators in the system's own form.
void NameForCaller(const char* path, char* out);

void* MemAlloc(uint32_t flags, uint32_t size);
void MemFree(void* block);


// Test seam: the nth operation of a kind from now (1-based) fails; 0 disarms.
enum class HostFault : int { Alloc, Read, Write, Seek, Close, Open, Create, Count };
void HostFaultAt(HostFault kind, int nth);
void HostFaultClear();
bool HostFaultHit(HostFault kind);      // counts one operation of the kind
bool HostFaultPending(HostFault kind);  // armed and not yet reached
