// The CP/M self-extractor's form that the extended rules read besides CpmReadDirectory.
#pragma once
#include <cstdint>

#include "base/records.h"

// An ARC archive at offset 1 behind a one-byte jump (C3): sets `archiveStart` to 1 and
// reads it. ERR_NO_ENTRIES when the file does not start so.
int32_t CpmReadArcBehindJump(HandleSlot* slot);
