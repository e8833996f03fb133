// The sliding history of the LZ77 codecs that write straight into the caller's output area:
// a circular buffer of the most recent output up to the start of the current call, and the
// match copy that takes its bytes from there and from this call's output.
#pragma once
#include <cstdint>
#include <cstring>

// A circular history of mask + 1 bytes (a power of two); the newest byte is at
// (end - 1) & mask.
struct HistoryRing {
    uint8_t* bytes;
    uint32_t mask;
    uint32_t end;
};

// Copies n bytes from distance bytes behind out, forward, so that a distance shorter than
// the match repeats its bytes. Whole words move when the distance allows. With at least 7
// bytes of room after the match (out + n + 7 <= limit) the last word may run past its end,
// into room that later output overwrites; otherwise nothing is written past out + n.
// Block 16 also moves 16 bytes at a time when the distance and the room (n + 15) allow,
// which pays where matches are long and far (the LHA methods); 8 keeps to words.
template <uint32_t Block = 8>
[[gnu::always_inline]] inline void CopyBehind(uint8_t*& out, const uint8_t* limit,
                                              uint32_t distance, uint32_t n)
{
    static_assert(Block == 8 || Block == 16);
    const uint8_t* src = out - distance;
    if constexpr (Block == 16) {
        if (distance >= 16 && static_cast<uint32_t>(limit - out) >= n + 15) {
            for (uint32_t i = 0; i < n; i += 16) std::memcpy(out + i, src + i, 16);
            out += n;
            return;
        }
    }
    if (distance >= 8) {
        if (static_cast<uint32_t>(limit - out) >= n + 7) {
            // Each word reads only bytes written before it.
            for (uint32_t i = 0; i < n; i += 8) std::memcpy(out + i, src + i, 8);
            out += n;
            return;
        }
        for (; n >= 8; n -= 8, out += 8, src += 8) std::memcpy(out, src, 8);
    }
    while (n-- > 0) *out++ = *src++;
}

// Copies n bytes of a match from distance bytes back, writing nothing at or past limit
// (out + n <= limit). Bytes from before outStart (the start of this call's output) come from
// the history, which must reach that far back: distance minus the bytes written since
// outStart is at most mask + 1. Block as for CopyBehind; with 16, the bytes from the history
// move 16 at a time as well when they do not wrap and the room allows.
template <uint32_t Block = 8>
[[gnu::always_inline]] inline void CopyFromHistory(uint8_t*& out, const uint8_t* outStart,
                                                   const uint8_t* limit, const HistoryRing& h,
                                                   uint32_t distance, uint32_t n)
{
    const uint32_t written = static_cast<uint32_t>(out - outStart);
    if (distance > written) [[unlikely]] {
        const uint32_t back = distance - written;
        uint32_t take = back < n ? back : n;
        n -= take;
        uint32_t at = (h.end - back) & h.mask;
        if constexpr (Block == 16) {
            if (at + take + 15 <= h.mask + 1 && static_cast<uint32_t>(limit - out) >= take + 15) {
                for (uint32_t i = 0; i < take; i += 16) std::memcpy(out + i, h.bytes + at + i, 16);
                out += take;
                take = 0;
            }
        }
        while (take > 0) {
            const uint32_t toEnd = h.mask + 1 - at;
            const uint32_t run = take < toEnd ? take : toEnd;
            std::memcpy(out, h.bytes + at, run);
            out += run;
            take -= run;
            at = 0;
        }
    }
    CopyBehind<Block>(out, limit, distance, n);
}

// Appends a call's output to the history; only its last mask + 1 bytes can matter.
inline void HistoryAppend(HistoryRing& h, const uint8_t* data, uint32_t n)
{
    const uint32_t size = h.mask + 1;
    const uint32_t endPos = (h.end + n) & h.mask;
    if (n > size) {
        data += n - size;
        n = size;
    }
    const uint32_t pos = (endPos - n) & h.mask;
    const uint32_t first = n < size - pos ? n : size - pos;
    std::memcpy(h.bytes + pos, data, first);
    std::memcpy(h.bytes, data + first, n - first);
    h.end = endPos;
}

// A codec whose whole window is a ring it fills as it goes (the LHarc and LArc methods):
// copies the pending match from ring index `from` to the write index `to`, byte by byte, as
// far as the room goes. Each byte is read before the write, so a match may overlap its source
// or reach a whole window back. The three counters are left where the copy stopped.
inline void WindowCopy(uint8_t* window, uint32_t mask, uint16_t& from, uint16_t& to, uint16_t& left,
                       uint8_t*& out, const uint8_t* outEnd)
{
    uint32_t f = from, t = to, n = left;
    while (n > 0 && out < outEnd) {
        const uint8_t b = window[f];
        f = (f + 1) & mask;
        window[t] = b;
        t = (t + 1) & mask;
        *out++ = b;
        --n;
    }
    from = static_cast<uint16_t>(f);
    to = static_cast<uint16_t>(t);
    left = static_cast<uint16_t>(n);
}

// The fast loops' forms, on their working values: one byte into the ring and the output, and
// a whole match that the room is known to hold.
[[gnu::always_inline]] inline void WindowPut(uint8_t* window, uint32_t mask, unsigned& to, uint8_t b, uint8_t*& out)
{
    window[to] = b;
    to = (to + 1) & mask;
    *out++ = b;
}

[[gnu::always_inline]] inline void WindowCopyWhole(uint8_t* window, uint32_t mask, unsigned from, unsigned& to,
                                                   unsigned n, uint8_t*& out)
{
    for (; n > 0; --n) {
        const uint8_t b = window[from];
        from = (from + 1) & mask;
        WindowPut(window, mask, to, b, out);
    }
}
