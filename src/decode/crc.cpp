// Table-driven CRCs, eight bytes per step (slicing-by-8) on the bulk of the data.
#include "decode/crc.h"

#include <cstring>

namespace {

template <typename T, T Poly>
struct SliceTables {
    T t[8][256];
    constexpr SliceTables() : t()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            T c = static_cast<T>(i);
            for (int k = 0; k < 8; ++k) c = static_cast<T>((c & 1) ? (c >> 1) ^ Poly : c >> 1);
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[s][i] = static_cast<T>((t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF]);
    }
};

constexpr SliceTables<uint32_t, 0xEDB88320u> kCrc32{};
constexpr SliceTables<uint16_t, 0xA001u> kCrc16{};

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian hosts only, as the formats themselves
}

}  // namespace

uint32_t Crc32Update(const uint8_t* data, uint16_t count, uint32_t crc)
{
    const auto& t = kCrc32.t;
    size_t n = count;
    while (n >= 8) {
        const uint64_t v = Load64(data) ^ crc;
        crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^
              t[4][(v >> 24) & 0xFF] ^ t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^
              t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
        data += 8;
        n -= 8;
    }
    while (n--) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint16_t Crc16Update(const uint8_t* data, uint16_t count, uint16_t crc16)
{
    const auto& t = kCrc16.t;
    uint32_t crc = crc16;
    size_t n = count;
    while (n >= 8) {
        const uint64_t v = Load64(data) ^ crc;
        crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^
              t[4][(v >> 24) & 0xFF] ^ t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^
              t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
        data += 8;
        n -= 8;
    }
    while (n--) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return static_cast<uint16_t>(crc);
}

uint32_t Crc32Byte(uint32_t crc, uint8_t b) { return kCrc32.t[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }
