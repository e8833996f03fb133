// The process-wide handle table and the lookups every handle operation starts with.
#pragma once
#include <cstdint>

#include "base/records.h"

struct HandleTable {
    HandleSlot slots[HANDLE_SLOTS];
    uint16_t openCount;
    uint16_t highWater;
};
extern HandleTable g_handles;

HandleSlot* HandleValidate(int32_t handle);  // null for an invalid handle
uint16_t EntryFind(const ArchiveRecord* archive, const char* fullName);
