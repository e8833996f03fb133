// Reading an archive on behalf of a handle (its context words go along).
#pragma once
#include <cstdint>

#include "base/records.h"

int32_t ReadExact(FileRecord* record, void* buffer, uint16_t count);
int32_t ReadSome(FileRecord* record, void* buffer, uint16_t count);
int32_t SeekTo(FileRecord* record, int32_t offset, int32_t origin);
// Positions the file at `offset` from its start: 0, the file layer's status, or ERR_FORMAT
// when the file does not reach there.
int32_t SeekExact(FileRecord* record, int32_t offset);
int32_t SkipForward(FileRecord* record, int32_t count);

// Reads `length` bytes of the archive into a fresh zero-filled block with room for its NUL
// and `spare` more bytes (a caller that may add a separator); the shared empty string when
// `length` is 0. 0, ERR_MEMORY, or the read's status (nothing allocated then).
int32_t ReadString(FileRecord* record, uint16_t length, uint16_t spare, char** out);

// A Unix time (UTC), as some archivers store it, as DOS date and time.
void DosFromUnix(uint32_t t, uint16_t* date, uint16_t* time);

// Little-endian loads at named offsets of a header.
inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Load32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
