// Canonical prefix codes from code lengths, as inflate, LHA and implode send them: one count
// of the lengths with one check of how they fill the code space, and one assignment of the
// code values (shorter codes first, equal lengths by increasing symbol). Each codec then fills
// its own lookup structure from the (symbol, length, code) triples, or straight from the
// symbols in canonical order.
#pragma once
#include <cstdint>

constexpr uint32_t CANONICAL_MAX_LENGTH = 16;
constexpr uint32_t CANONICAL_MAX_SYMBOLS = 512;

enum class CodeSpace : uint8_t {
    Empty,           // no symbol has a code
    Complete,        // the codes fill the code space exactly
    Incomplete,      // some bit patterns are no code
    Oversubscribed,  // more codes than the lengths can hold: not a prefix code
};

// The symbols are counted, and sorted, in four quarters side by side: one run of counts
// through a run of equal lengths makes every increment wait for the one before it.
constexpr uint32_t CANONICAL_PARTS = 4;

struct CanonicalCode {
    uint16_t count[CANONICAL_MAX_LENGTH + 1];  // symbols per length; count[0] those with none
    uint16_t part[CANONICAL_PARTS][CANONICAL_MAX_LENGTH + 1];  // the same, per quarter
    uint32_t codes;                            // symbols that have a code
    CodeSpace space;
};

// Counts n lengths (n at most CANONICAL_MAX_SYMBOLS; 0: no code; otherwise 1 to maxLength,
// which is at most 16) and says how they fill the code space. A length above maxLength makes the code Oversubscribed.
CodeSpace CanonicalCount(const uint8_t* lengths, uint32_t n, uint32_t maxLength, CanonicalCode& c);

// The symbols that have a code, in canonical order (by length, equal lengths by increasing
// symbol), into sorted (room for c.codes entries). c is the count of the same n lengths, and
// its code must not be Oversubscribed.
void CanonicalSort(const uint8_t* lengths, uint32_t n, const CanonicalCode& c, uint16_t* sorted);

// The code values, most significant bit first, in canonical order: calls
// emit(symbol, length, code) for each symbol with a code, shorter codes first and equal
// lengths by increasing symbol. c is the count of the same lengths; n is at most
// CANONICAL_MAX_SYMBOLS. Stops early, returning false, when emit returns false.
template <typename Emit>
bool CanonicalAssign(const uint8_t* lengths, uint32_t n, const CanonicalCode& c, Emit&& emit)
{
    uint16_t sorted[CANONICAL_MAX_SYMBOLS];
    CanonicalSort(lengths, n, c, sorted);
    uint32_t code = 0;
    uint32_t len = 1;
    for (uint32_t k = 0; k < c.codes; ++k) {
        const uint32_t sym = sorted[k];
        const uint32_t l = lengths[sym];
        code <<= l - len;
        len = l;
        if (!emit(sym, l, code)) return false;
        ++code;
    }
    return true;
}
