// The directory readers that format detection dispatches to.
#pragma once
#include <cstdint>

#include "handles/records.h"

int32_t ZipReadDirectory(HandleSlot* slot);
int32_t ArcReadDirectory(HandleSlot* slot);
int32_t LhaReadDirectory(HandleSlot* slot);
