// The Win32 calls the library uses, for POSIX targets: the same names and signatures as the
// system's, provided by platform_posix.cpp. Never included on Windows, where <windows.h>
// declares the real ones.
#pragma once
#ifdef _WIN32
#error "Windows builds use the system's declarations"
#endif
#include <cstdint>

using BOOL = int;
using BYTE = unsigned char;
using CHAR = char;
using UINT = unsigned int;
using DWORD = uint32_t;
using LONG = int32_t;
using HFILE = int;
using LPSTR = char*;
using LPCSTR = const char*;
using LPCCH = const char*;
using LPVOID = void*;

constexpr HFILE HFILE_ERROR = -1;

BOOL IsDBCSLeadByte(BYTE testChar);
LPSTR CharNextA(LPCSTR p);                  // at the NUL: p itself
LPSTR CharPrevA(LPCSTR start, LPCSTR p);    // at start: start itself
LPSTR CharLowerA(LPSTR s);
BOOL IsCharAlphaA(CHAR c);
int lstrcmpiA(LPCSTR a, LPCSTR b);

UINT _lread(HFILE handle, LPVOID buffer, UINT count);
UINT _lwrite(HFILE handle, LPCCH buffer, UINT count);
LONG _llseek(HFILE handle, LONG offset, int origin);
HFILE _lclose(HFILE handle);

DWORD GetTempPathA(DWORD size, LPSTR buffer);
UINT GetTempFileNameA(LPCSTR dir, LPCSTR prefix, UINT unique, LPSTR out);
