// The traditional ZIP stream cipher.
#pragma once
#include <cstdint>

struct ZipKeys {
    uint32_t key0, key1, key2;
};

void ZipKeysUpdate(ZipKeys* keys, uint8_t plain);
void ZipKeysInit(ZipKeys* keys, const char* password);
void ZipDecrypt(ZipKeys* keys, uint8_t* buffer, uint16_t count);
// Sets up the keys for a password and decrypts the 12-byte encryption header in place: its
// last byte must equal the top byte of checkWord. 0 or ERR_BAD_PASSWORD.
int32_t ZipDecryptHeader(ZipKeys* keys, const char* password, uint8_t header[12], uint32_t checkWord);
