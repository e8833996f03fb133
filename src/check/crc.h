// CRC-16/ARC and CRC-32 (ISO-HDLC) updates: no initial value, no final step. The one CRC
// code of the library: the readers check headers with it, the decode run entry data.
#pragma once
#include <cstdint>

uint16_t Crc16Update(const uint8_t* data, uint16_t count, uint16_t crc);
uint32_t Crc32Update(const uint8_t* data, uint16_t count, uint32_t crc);
// The one-byte CRC-32 step of the ZIP cipher's key update.
uint32_t Crc32Byte(uint32_t crc, uint8_t b);
