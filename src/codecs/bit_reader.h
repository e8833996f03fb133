// Bit readers over one step call's input, one per bit order. Each keeps its unread bits in
// a 64-bit register with a count; bits beyond the count are either zero or the true bits of
// the bytes that follow, so a refill may OR the same bits in again. The byte-wise refills
// never read past inEnd; the fast refills need 8 readable bytes at in.
#pragma once
#include <cstdint>

#include "codecs/bytes.h"

// The fewest bits a fast refill leaves counted (it leaves 56 to 63): the budget of every
// fast decoding loop. Setting these bits in a count below 64 gives a count of 56 to 63.
constexpr uint32_t FAST_REFILL_BITS = 56;
static_assert(FAST_REFILL_BITS % 8 == 0 && FAST_REFILL_BITS + 7 < 64);

// Least significant bit first: the next stream bit is bit 0 of bits.
struct LsbBitReader {
    uint64_t bits;
    uint32_t count;  // valid bits, 0 to 63
    const uint8_t* in;
    const uint8_t* inEnd;

    uint32_t InLeft() const { return static_cast<uint32_t>(inEnd - in); }
    uint32_t AvailBits() const { return count + 8 * InLeft(); }
    // Takes whole bytes while fewer than n bits are held (n at most 57).
    void Pull(uint32_t n)
    {
        while (count < n && in < inEnd) {
            bits |= static_cast<uint64_t>(*in++) << count;
            count += 8;
        }
    }
    bool Need(uint32_t n)
    {
        Pull(n);
        return count >= n;
    }
    uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(bits) & ((1u << n) - 1); }
    void Drop(uint32_t n)
    {
        bits >>= n;
        count -= n;
    }
    uint32_t Take(uint32_t n)  // n at most 31, and at least n bits held
    {
        const uint32_t v = Peek(n);
        Drop(n);
        return v;
    }
    bool CanRefillFast() const { return inEnd - in >= 8; }
    // Tops the register up to 56 to 63 bits with one load.
    void RefillFast()
    {
        bits |= LoadLe64(in) << count;
        in += (63 - count) >> 3;
        count |= FAST_REFILL_BITS;
    }
    // The register with nothing above count, for storing.
    uint64_t HeldBits() const { return count == 0 ? 0 : bits & (~uint64_t{0} >> (64 - count)); }
};

// Most significant bit first: the next stream bit is bit 63 of bits.
struct MsbBitReader {
    uint64_t bits;
    uint32_t count;  // valid bits, 0 to 63
    const uint8_t* in;
    const uint8_t* inEnd;

    uint32_t InLeft() const { return static_cast<uint32_t>(inEnd - in); }
    // Takes whole bytes while fewer than n bits are held (n at most 57).
    void Pull(uint32_t n)
    {
        while (count < n && in < inEnd) {
            bits |= static_cast<uint64_t>(*in++) << (56 - count);
            count += 8;
        }
    }
    bool Need(uint32_t n)
    {
        Pull(n);
        return count >= n;
    }
    uint32_t Peek(uint32_t n) const { return static_cast<uint32_t>(bits >> (64 - n)); }  // n 1 to 32
    void Drop(uint32_t n)
    {
        bits <<= n;
        count -= n;
    }
    bool CanRefillFast() const { return inEnd - in >= 8; }
    // Tops the register up to 56 to 63 bits with one load.
    void RefillFast()
    {
        bits |= LoadBe64(in) >> count;
        in += (63 - count) >> 3;
        count |= FAST_REFILL_BITS;
    }
};
