// The ZIP directory reader and the local-header check made before an entry's data is used.
#pragma once
#include <cstdint>

#include "base/records.h"

int32_t ZipReadDirectory(HandleSlot* slot);
int32_t ZipCheckLocalHeader(HandleSlot* slot, EntryRecord* entry);
