// Table-driven CRCs, eight bytes per step (slicing-by-8) on the bulk of the data; on x86
// processors with carry-less multiply, both CRCs fold 64 bytes per step instead.
#include "check/crc.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VLD_CRC_FOLD 1
#endif

namespace {

// The eight bytes at p as a little-endian number, from any alignment.
inline uint64_t LoadLe64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}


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

// Both CRCs are reflected, so one loop serves them: a CRC-16 simply has a zero upper half.
template <typename Tables>
uint32_t SliceUpdate(const Tables& tables, const uint8_t* data, size_t n, uint32_t crc)
{
    const auto& t = tables.t;
    while (n >= 8) {
        const uint64_t v = LoadLe64(data) ^ crc;  // the slices take the first byte lowest
        crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^
              t[4][(v >> 24) & 0xFF] ^ t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^
              t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
        data += 8;
        n -= 8;
    }
    while (n--) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}

// Folding: four 128-bit lanes are carried forward 512 bits at a time, then merged 128 bits
// at a time, leaving one lane congruent to the data that the table then finishes. A lane's
// low (earlier) qword H and high qword L stand for H*x^64 + L; carrying them D bits on needs
// H*x^(D+64) and L*x^D modulo the polynomial, and the reflected multiply adds one factor x,
// so the constants are congruent to x^(D+63) and x^(D-1), reflected.
struct FoldConstants {
    int64_t lo512, hi512, lo128, hi128;
};

// CRC-32: x^(D+32) and x^(D-32) modulo the polynomial, reflected and shifted by one (the same
// powers up to a factor x^31).
constexpr FoldConstants kFold32 = {0x154442bd4, 0x1c6e41596, 0x1751997d0, 0x0ccaa009e};

// CRC-16: x^power modulo x^16 + x^15 + x^2 + 1, reflected into the top 16 bits of a qword.
constexpr int64_t Crc16FoldConstant(int power)
{
    uint32_t r = 1;
    for (int i = 0; i < power; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x18005;
    }
    uint64_t reflected = 0;
    for (int b = 0; b < 16; ++b)
        if (r & (1u << b)) reflected |= uint64_t{1} << (63 - b);
    return static_cast<int64_t>(reflected);
}
constexpr FoldConstants kFold16 = {Crc16FoldConstant(512 + 63), Crc16FoldConstant(512 - 1),
                                   Crc16FoldConstant(128 + 63), Crc16FoldConstant(128 - 1)};

#ifdef VLD_CRC_FOLD
// Every function that handles vectors carries the target itself: a 32-bit x86 baseline has
// no SSE, and a lambda would not inherit its enclosing function's target.
__attribute__((target("pclmul,sse2"))) inline __m128i Load16(const uint8_t* q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

__attribute__((target("pclmul,sse2"))) inline __m128i FoldLane(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)),
                         next);
}

// Folds the whole 16-byte blocks of n >= 64 bytes into `lane`; returns the bytes used.
__attribute__((target("pclmul,sse2"))) size_t FoldToLane(const uint8_t* p, size_t n, uint32_t crc,
                                                          const FoldConstants& k, uint8_t lane[16])
{
    const uint8_t* start = p;
    __m128i x0 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load16(p + 16), x2 = Load16(p + 32), x3 = Load16(p + 48);
    p += 64;
    n -= 64;
    const __m128i k512 = _mm_set_epi64x(k.hi512, k.lo512);
    while (n >= 64) {
        x0 = FoldLane(x0, k512, Load16(p));
        x1 = FoldLane(x1, k512, Load16(p + 16));
        x2 = FoldLane(x2, k512, Load16(p + 32));
        x3 = FoldLane(x3, k512, Load16(p + 48));
        p += 64;
        n -= 64;
    }
    const __m128i k128 = _mm_set_epi64x(k.hi128, k.lo128);
    x0 = FoldLane(x0, k128, x1);
    x0 = FoldLane(x0, k128, x2);
    x0 = FoldLane(x0, k128, x3);
    while (n >= 16) {
        x0 = FoldLane(x0, k128, Load16(p));
        p += 16;
        n -= 16;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x0);
    return static_cast<size_t>(p - start);
}

// One CPUID query (leaf 1: PCLMULQDQ in ECX bit 1, SSE2 in EDX bit 26), not the run time's
// feature probe, which runs a dozen queries at every start, each a trap under a hypervisor.
const bool kHaveFold = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 1)) != 0 && (d & (1u << 26)) != 0;
}();
#endif

template <typename Tables>
uint32_t Update(const Tables& tables, [[maybe_unused]] const FoldConstants& fold, const uint8_t* data, size_t n,
                uint32_t crc)
{
#ifdef VLD_CRC_FOLD
    // Below a few lanes the setup costs more than the tables.
    if (n >= 256 && kHaveFold) {
        uint8_t lane[16];
        const size_t used = FoldToLane(data, n, crc, fold, lane);
        return SliceUpdate(tables, data + used, n - used, SliceUpdate(tables, lane, 16, 0));
    }
#endif
    return SliceUpdate(tables, data, n, crc);
}

// The CCITT CRC is not reflected: one table indexed by the top byte, shifted left.
struct CcittTable {
    uint16_t t[256];
    constexpr CcittTable() : t()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 8;
            for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
            t[i] = static_cast<uint16_t>(c);
        }
    }
};
constexpr CcittTable kCcitt{};

}  // namespace

uint16_t CrcCcittUpdate(const uint8_t* data, uint16_t count, uint16_t crc)
{
    uint32_t c = crc;
    for (uint16_t i = 0; i < count; ++i) c = (c << 8) ^ kCcitt.t[((c >> 8) ^ data[i]) & 0xFF];
    return static_cast<uint16_t>(c);
}

uint16_t CrcCcittShift(uint16_t crc, uint32_t zeroBytes)
{
    uint32_t c = crc;
    for (uint32_t i = 0; i < zeroBytes && c != 0; ++i) c = (c << 8) ^ kCcitt.t[(c >> 8) & 0xFF];
    return static_cast<uint16_t>(c);
}

uint16_t Sum16Update(const uint8_t* data, uint16_t count, uint16_t sum)
{
    uint32_t s = sum;
    for (uint16_t i = 0; i < count; ++i) s += data[i];
    return static_cast<uint16_t>(s);
}

uint32_t Crc32Update(const uint8_t* data, uint16_t count, uint32_t crc)
{
    return Update(kCrc32, kFold32, data, count, crc);
}

uint16_t Crc16Update(const uint8_t* data, uint16_t count, uint16_t crc)
{
    return static_cast<uint16_t>(Update(kCrc16, kFold16, data, count, crc));
}

uint32_t Crc32Byte(uint32_t crc, uint8_t b) { return kCrc32.t[0][(crc ^ b) & 0xFF] ^ (crc >> 8); }
