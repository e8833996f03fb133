// The one count and code-space check of canonical prefix codes, and the canonical order.
#include "codecs/canonical_code.h"

namespace {

// Quarter q of n symbols is [CanonicalPartStart(n, q), CanonicalPartStart(n, q + 1)); the
// first n / 4 symbols of each are taken side by side, then the one or none left of each.
inline uint32_t CanonicalPartStart(uint32_t n, uint32_t q) { return n * q / CANONICAL_PARTS; }

}  // namespace

CodeSpace CanonicalCount(const uint8_t* lengths, uint32_t n, uint32_t maxLength, CanonicalCode& c)
{
    // Lengths above maxLength are counted in one bucket past the end.
    constexpr uint32_t TOO_LONG = CANONICAL_MAX_LENGTH + 1;
    uint16_t part[CANONICAL_PARTS][TOO_LONG + 1] = {};
    const auto bucket = [maxLength](uint8_t len) { return len > maxLength ? TOO_LONG : len; };
    const uint8_t* const q0 = lengths;
    const uint8_t* const q1 = lengths + CanonicalPartStart(n, 1);
    const uint8_t* const q2 = lengths + CanonicalPartStart(n, 2);
    const uint8_t* const q3 = lengths + CanonicalPartStart(n, 3);
    const uint32_t common = n / CANONICAL_PARTS;
    for (uint32_t i = 0; i < common; ++i) {
        ++part[0][bucket(q0[i])];
        ++part[1][bucket(q1[i])];
        ++part[2][bucket(q2[i])];
        ++part[3][bucket(q3[i])];
    }
    for (uint32_t q = 0; q < CANONICAL_PARTS; ++q)
        for (uint32_t i = CanonicalPartStart(n, q) + common; i < CanonicalPartStart(n, q + 1); ++i)
            ++part[q][bucket(lengths[i])];

    bool over = false;
    for (uint32_t q = 0; q < CANONICAL_PARTS; ++q) {
        over |= part[q][TOO_LONG] != 0;
        for (uint32_t len = 0; len <= CANONICAL_MAX_LENGTH; ++len) c.part[q][len] = part[q][len];
    }
    for (uint32_t len = 0; len <= CANONICAL_MAX_LENGTH; ++len)
        c.count[len] = static_cast<uint16_t>(part[0][len] + part[1][len] + part[2][len] + part[3][len]);
    c.codes = n - c.count[0];
    // Left: the bit patterns of each length not yet taken by shorter codes.
    int32_t left = 1;
    for (uint32_t len = 1; len <= CANONICAL_MAX_LENGTH; ++len) {
        left = left * 2 - c.count[len];
        if (left < 0) over = true;
    }
    if (over) c.space = CodeSpace::Oversubscribed;
    else if (c.codes == 0) c.space = CodeSpace::Empty;
    else if (left == 0) c.space = CodeSpace::Complete;
    else c.space = CodeSpace::Incomplete;
    return c.space;
}

void CanonicalSort(const uint8_t* lengths, uint32_t n, const CanonicalCode& c, uint16_t* sorted)
{
    // Each length's symbols take one range of sorted, and each quarter of the symbols one
    // part of every range, after the parts of the quarters before it: four independent runs.
    uint32_t next[CANONICAL_PARTS][CANONICAL_MAX_LENGTH + 1];
    uint32_t start = 0;
    for (uint32_t len = 1; len <= CANONICAL_MAX_LENGTH; ++len)
        for (uint32_t q = 0; q < CANONICAL_PARTS; ++q) {
            next[q][len] = start;
            start += c.part[q][len];
        }
    const auto place = [&](uint32_t q, uint32_t i) {
        const uint8_t len = lengths[i];
        if (len) sorted[next[q][len]++] = static_cast<uint16_t>(i);
    };
    const uint32_t s1 = CanonicalPartStart(n, 1), s2 = CanonicalPartStart(n, 2), s3 = CanonicalPartStart(n, 3);
    const uint32_t common = n / CANONICAL_PARTS;
    for (uint32_t i = 0; i < common; ++i) {
        place(0, i);
        place(1, s1 + i);
        place(2, s2 + i);
        place(3, s3 + i);
    }
    for (uint32_t q = 0; q < CANONICAL_PARTS; ++q)
        for (uint32_t i = CanonicalPartStart(n, q) + common; i < CanonicalPartStart(n, q + 1); ++i) place(q, i);
}
