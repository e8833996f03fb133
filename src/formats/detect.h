// Recognising the container, past a DOS program at the front, and reading its directory.
#pragma once
#include <cstdint>

#include "base/records.h"

int32_t ArchiveReadDirectory(HandleSlot* slot);
