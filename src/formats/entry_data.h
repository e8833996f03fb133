// Where an entry's stored bytes are, once its format's checks before the data have passed.
#pragma once
#include <cstdint>

#include "base/records.h"

struct EntryData {
    uint32_t offset;      // file offset of the stored bytes
    uint32_t storedSize;  // how many there are, an encryption header included
    bool encrypted;       // ZIP cipher: a 12-byte encryption header comes first
    uint32_t cryptCheck;  // the word whose top byte that header ends with
};

// Checks what the format asks before an entry's data is read (a ZIP entry's local header,
// the first time) and says where the data is. 0, ERR_FORMAT, or the file layer's status.
int32_t EntryDataLocate(HandleSlot* slot, EntryRecord* entry, EntryData* data);
