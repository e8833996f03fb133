// The directory readers that format detection dispatches to.
#pragma once
#include <cstdint>

#include "base/records.h"

int32_t ZipReadDirectory(HandleSlot* slot);
int32_t ArcReadDirectory(HandleSlot* slot);
int32_t LhaReadDirectory(HandleSlot* slot);
