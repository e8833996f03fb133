// CRC-16/ARC and CRC-32: published check values, and agreement with a plain one-byte-at-a-
// time model (CRC-16) or zlib (CRC-32) over every length and piece size that reaches the
// word-wise and folding paths and their tails.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "check/crc.h"

namespace {

std::vector<uint8_t> Random(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

uint16_t Crc16Model(const uint8_t* p, size_t n, uint16_t crc)
{
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k) crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

TEST(CrcUpdate, PublishedCheckValues)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc16Update(check, 9, 0), 0xBB3D);
    EXPECT_EQ(~Crc32Update(check, 9, 0xFFFFFFFFu), 0xCBF43926u);
    EXPECT_EQ(Crc16Update(check, 0, 0x1234), 0x1234);
    EXPECT_EQ(Crc32Update(check, 0, 0x89ABCDEFu), 0x89ABCDEFu);
    uint32_t byBytes = 0xFFFFFFFFu;
    for (uint8_t b : check) byBytes = Crc32Byte(byBytes, b);
    EXPECT_EQ(~byBytes, 0xCBF43926u);
}

TEST(CrcUpdate, EveryLengthAndStartValueAgreesWithReference)
{
    const auto data = Random(70000, 1);
    std::mt19937 rng(2);
    for (size_t n = 0; n <= 1100; ++n) {
        const size_t off = n % 13;  // unaligned starts too
        const uint32_t start = static_cast<uint32_t>(rng());
        const uint32_t want = ~static_cast<uint32_t>(
            crc32(~start & 0xFFFFFFFFu, data.data() + off, static_cast<uInt>(n)));
        ASSERT_EQ(Crc32Update(data.data() + off, static_cast<uint16_t>(n), start), want) << n;
        ASSERT_EQ(Crc16Update(data.data() + off, static_cast<uint16_t>(n), static_cast<uint16_t>(start)),
                  Crc16Model(data.data() + off, n, static_cast<uint16_t>(start)))
            << n;
    }
    for (size_t n : {8192u, 65535u}) {
        EXPECT_EQ(~Crc32Update(data.data(), static_cast<uint16_t>(n), 0xFFFFFFFFu),
                  static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(n))));
        EXPECT_EQ(Crc16Update(data.data(), static_cast<uint16_t>(n), 0), Crc16Model(data.data(), n, 0));
    }
}

TEST(CrcUpdate, PiecesOfAnySizeGiveTheSameResult)
{
    const auto data = Random(200000, 3);
    const uint32_t whole = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    const uint16_t whole16 = Crc16Model(data.data(), data.size(), 0);
    for (size_t piece : {1u, 7u, 63u, 64u, 255u, 256u, 1000u, 8192u, 65535u}) {
        SCOPED_TRACE(piece);
        uint32_t c = 0xFFFFFFFFu;
        uint16_t c16 = 0;
        for (size_t at = 0; at < data.size(); at += piece) {
            const auto n = static_cast<uint16_t>(std::min(piece, data.size() - at));
            c = Crc32Update(data.data() + at, n, c);
            c16 = Crc16Update(data.data() + at, n, c16);
        }
        EXPECT_EQ(~c, whole);
        EXPECT_EQ(c16, whole16);
    }
}

}  // namespace
