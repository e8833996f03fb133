// The traditional ZIP stream cipher.
#pragma once
#include <cstdint>

#include "base/records.h"

struct ZipKeys {
    uint32_t key0, key1, key2;
};

void ZipKeysUpdate(ZipKeys* keys, uint8_t plain);
void ZipKeysInit(ZipKeys* keys, const char* password);
void ZipDecrypt(ZipKeys* keys, uint8_t* buffer, uint16_t count);
// Reads and checks the 12-byte encryption header: its last byte must equal the top byte
// of checkWord. 0, ERR_BAD_PASSWORD, or the read's failure.
int32_t ZipDecryptHeader(HandleSlot* slot, ZipKeys* keys, const char* password, uint32_t checkWord);
