// Traditional ZIP decryption: three keys updated with every plain byte.
#include "decode/zip_crypt.h"

#include <cstring>

#include "check/crc.h"
#include "vldunarc.h"

void ZipKeysUpdate(ZipKeys* k, uint8_t plain)
{
    k->key0 = Crc32Byte(k->key0, plain);
    k->key1 = (k->key1 + (k->key0 & 0xFF)) * 134775813u + 1;
    k->key2 = Crc32Byte(k->key2, static_cast<uint8_t>(k->key1 >> 24));
}

void ZipKeysInit(ZipKeys* k, const char* password)
{
    k->key0 = 0x12345678u;
    k->key1 = 0x23456789u;
    k->key2 = 0x34567890u;
    for (const char* p = password; p && *p; ++p) ZipKeysUpdate(k, static_cast<uint8_t>(*p));
}

void ZipDecrypt(ZipKeys* keys, uint8_t* buffer, uint16_t count)
{
    ZipKeys k = *keys;
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t t = (k.key2 & 0xFFFF) | 2;
        const auto p = static_cast<uint8_t>(buffer[i] ^ (((t * (t ^ 1)) >> 8) & 0xFF));
        buffer[i] = p;
        ZipKeysUpdate(&k, p);
    }
    *keys = k;
}

int32_t ZipDecryptHeader(ZipKeys* keys, const char* password, uint8_t header[12], uint32_t checkWord)
{
    ZipKeysInit(keys, password);
    ZipDecrypt(keys, header, 12);
    return header[11] == static_cast<uint8_t>(checkWord >> 24) ? 0 : ERR_BAD_PASSWORD;
}
