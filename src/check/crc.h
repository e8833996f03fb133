// CRC-16/ARC and CRC-32 (ISO-HDLC) updates: no initial value, no final step. The one CRC
// code of the library: the readers check headers with it, the decode run entry data.
#pragma once
#include <cstdint>

uint16_t Crc16Update(const uint8_t* data, uint16_t count, uint16_t crc);
uint32_t Crc32Update(const uint8_t* data, uint16_t count, uint32_t crc);
// CRC-16/XMODEM (the CCITT polynomial 0x1021, most significant bit first, no initial value,
// no final step): the check of a CP/M library's members.
uint16_t CrcCcittUpdate(const uint8_t* data, uint16_t count, uint16_t crc);
// The CCITT CRC register after `zeroBytes` further zero bytes: with it the CRC of a whole
// region follows from the CRCs of its two parts (the first one's, shifted, XOR the second's).
uint16_t CrcCcittShift(uint16_t crc, uint32_t zeroBytes);
// The sum of the bytes modulo 2^16: the check of squeezed and crunched CP/M files.
uint16_t Sum16Update(const uint8_t* data, uint16_t count, uint16_t sum);
// The one-byte CRC-32 step of the ZIP cipher's key update.
uint32_t Crc32Byte(uint32_t crc, uint8_t b);
