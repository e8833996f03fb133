// The one count and code-space check of canonical prefix codes.
#include "codecs/canonical_code.h"

CodeSpace CanonicalCount(const uint8_t* lengths, uint32_t n, uint32_t maxLength, CanonicalCode& c)
{
    for (uint16_t& k : c.count) k = 0;
    bool tooLong = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (lengths[i] > maxLength) tooLong = true;
        else ++c.count[lengths[i]];
    }
    c.codes = n - c.count[0];
    // Left: the bit patterns of each length not yet taken by shorter codes.
    int32_t left = 1;
    bool over = tooLong;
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
