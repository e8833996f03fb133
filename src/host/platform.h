// The platform layer: file, directory, name, memory and character services that the rest
// of the library relies on. Only src/host touches the operating system.
//
// Two halves: the host library of our own (host_api.h), and the Win32 calls the library
// makes by their system names. On Windows those come from <windows.h>; elsewhere from our
// stand-ins with the same signatures (win32_posix.h).
#pragma once
#include "host/host_api.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include "host/win32_posix.h"
#endif
