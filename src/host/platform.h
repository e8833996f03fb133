// The platform layer: file, directory, name, memory and character services that the rest
// of the library relies on. Only src/host touches the operating system.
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

// The ANSI code page used by every character operation: 0 for single-byte, or 932.
void HostSetCodePage(uint32_t codePage);
uint32_t HostGetCodePage();

int32_t IsDBCSLeadByte(uint8_t b);
const char* CharNextA(const char* p);                     // at the NUL: p itself
const char* CharPrevA(const char* start, const char* p);  // at start: start itself
char* CharLowerA(char* s);
int32_t IsCharAlphaA(char c);
int32_t lstrcmpiA(const char* a, const char* b);

// Files. Handles are small integers; -1 is failure.
int32_t FileOpen(const char* path, int32_t mode);
int32_t FileCreate(const char* path, int32_t attributes);
int32_t FileDelete(const char* path);                        // 0 on success
int32_t FileSetAttr(const char* path, uint16_t attributes);  // 65535 on failure
struct HostFileTime {
    uint32_t low, high;  // 100 ns units since 1601-01-01
};
int32_t DosTimeToFileTime(uint16_t dosDate, uint16_t dosTime, HostFileTime* out);
int32_t FileSetTime(int32_t handle, int32_t kind, const HostFileTime* time);  // 0 on success
int32_t DirMakePath(const char* path);                                        // 0 on success

int32_t _lread(int32_t handle, void* buffer, uint16_t count);
int32_t _lwrite(int32_t handle, const void* buffer, uint16_t count);
int32_t _llseek(int32_t handle, int32_t offset, int32_t origin);
int32_t _lclose(int32_t handle);

uint32_t GetTempPathA(uint32_t size, char* buffer);
uint32_t GetTempFileNameA(const char* dir, const char* prefix, uint32_t unique, char* out);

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

const char* QRXstrchr(const char* s, char c);
const char* QRXstrrchr(const char* s, char c);

// Test seam: the nth operation of a kind from now (1-based) fails; 0 disarms.
enum class HostFault : int { Alloc, Read, Write, Seek, Close, Open, Create, Count };
void HostFaultAt(HostFault kind, int nth);
void HostFaultClear();
bool HostFaultHit(HostFault kind);      // counts one operation of the kind
bool HostFaultPending(HostFault kind);  // armed and not yet reached
