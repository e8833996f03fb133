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
// The entry an operation names on a handle: by its full name when one is given, else by its
// index. Null for an invalid handle or an entry that is not there; *slot is the handle's,
// and index becomes the entry's.
EntryRecord* EntryLookup(int32_t handle, const char* name, uint16_t& index, HandleSlot** slot);
