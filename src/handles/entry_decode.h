// The one place an entry's data is prepared, decoded and judged: extraction, the streaming
// read and the scan driver all take their final status from here.
#pragma once
#include <cstdint>

#include "base/records.h"
#include "decode/decode.h"

// Most bytes a good entry may decode past its declared size (a packer's last record).
constexpr uint32_t ENTRY_SURPLUS_MAX = STEP_OVERRUN;

// Decodes the entry into `sink` and judges it: 0 when the codec reached the declared size,
// gave at most ENTRY_SURPLUS_MAX bytes more, and the declared bytes match the stored check
// value (an entry stored without one must end at its declared size exactly). ERR_CRC for data that is
// short, too long, cut, or does not match; ERR_PASSWORD_REQUIRED, ERR_BAD_PASSWORD,
// ERR_METHOD, ERR_FORMAT, ERR_MEMORY, ERR_STALLED, ERR_CANCELLED, or the status of the file
// layer or the sink otherwise. The sink gets the declared bytes, and with writeSurplus the
// surplus after them too. The entry's `trailing` says how many surplus bytes there were.
int32_t EntryDecode(HandleSlot* slot, EntryRecord* entry, const char* password, const DecodeSink& sink,
                    bool writeSurplus);

// Gives every entry whose format records no decoded size (sizeUnknown) its size, found by
// decoding it without writing anything. An entry that cannot be decoded keeps a size of 0
// and fails when it is extracted. 0, or ERR_MEMORY or the file layer's status.
int32_t EntrySizesFind(HandleSlot* slot);
