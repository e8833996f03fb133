// Test-side writers for the LZW formats of ARC archives, built from the formats' rules: the
// hashed-slot crunch compressor, its 12-bit code packing, an RLE90 encoder, and a writer of
// dynamic-LZW code groups. Header-only, so that benchmarks and fuzz seeds can use it too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// RLE90: runs of 3 to 255 equal bytes become byte, 0x90, count; a 0x90 byte becomes 0x90, 0.
inline std::vector<uint8_t> Rle90Encode(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < data.size()) {
        const uint8_t b = data[i];
        if (b == 0x90) {
            out.push_back(0x90);
            out.push_back(0);
            ++i;
            continue;
        }
        size_t n = 1;
        while (i + n < data.size() && data[i + n] == b && n < 255) ++n;
        out.push_back(b);
        if (n >= 3) {
            out.push_back(0x90);
            out.push_back(static_cast<uint8_t>(n));
        } else {
            n = 1;
        }
        i += n;
    }
    return out;
}

// The compressor's side of the hashed string table of the old crunch format.
class CrunchTable {
public:
    explicit CrunchTable(bool newHash) : newHash_(newHash)
    {
        for (int b = 0; b < 256; ++b) Add(-1, b);
    }
    static int Hash(bool newHash, int pred, int follower)
    {
        const int32_t sum = pred + follower;
        if (newHash) return static_cast<int>(static_cast<uint32_t>(sum * -1311) & 0xFFF);
        const uint32_t v = static_cast<uint32_t>(sum | 0x800) & 0xFFFF;
        return static_cast<int>(((v * v) >> 6) & 0xFFF);
    }
    // Slot of (pred, follower), or -1 when the string is not stored.
    int Find(int pred, int follower) const
    {
        int h = Hash(newHash_, pred, follower);
        if (!slot_[h].used) return -1;
        for (;;) {
            if (slot_[h].pred == pred && slot_[h].follower == follower) return h;
            if (slot_[h].next <= 0) return -1;
            h = slot_[h].next;
        }
    }
    int Add(int pred, int follower)
    {
        int h = Hash(newHash_, pred, follower);
        if (slot_[h].used) {
            int last = h;
            while (slot_[last].next > 0) last = slot_[last].next;
            int probe = (last + 101) & 0xFFF;
            while (slot_[probe].used) probe = (probe + 1) & 0xFFF;
            slot_[last].next = probe;
            h = probe;
        }
        slot_[h] = {true, 0, pred, follower};
        return h;
    }
    bool Used(int slot) const { return slot_[slot].used; }

private:
    struct Slot {
        bool used = false;
        int next = 0;
        int pred = 0;
        int follower = 0;
    };
    bool newHash_;
    Slot slot_[4096];
};

// Greedy LZW over the hashed table: 3840 strings are added, then the table is frozen.
inline std::vector<int> OldCrunchCodes(const std::vector<uint8_t>& data, bool newHash)
{
    std::vector<int> codes;
    if (data.empty()) return codes;
    CrunchTable table(newHash);
    int additions = 4096 - 256;
    int w = table.Find(-1, data[0]);
    for (size_t i = 1; i < data.size(); ++i) {
        const int next = table.Find(w, data[i]);
        if (next >= 0) {
            w = next;
            continue;
        }
        codes.push_back(w);
        if (additions > 0) {
            table.Add(w, data[i]);
            --additions;
        }
        w = table.Find(-1, data[i]);
    }
    codes.push_back(w);
    return codes;
}

// Two 12-bit codes in three bytes, most significant bits first; an odd last code leaves a
// half byte of zero bits.
inline std::vector<uint8_t> OldCrunchPack(const std::vector<int>& codes)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < codes.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(codes[i] >> 4));
        if (i + 1 < codes.size()) {
            out.push_back(static_cast<uint8_t>((codes[i] & 15) << 4 | codes[i + 1] >> 8));
            out.push_back(static_cast<uint8_t>(codes[i + 1] & 0xFF));
        } else {
            out.push_back(static_cast<uint8_t>((codes[i] & 15) << 4));
        }
    }
    return out;
}

// Dynamic-LZW code groups: each group is `width` bytes holding 8 codes, least significant bit
// first. NewGroup ends the current group early (padded to its full length with `fill` bits),
// as the compressor does after a clear code or a width change; Finish leaves the last group as
// short as its codes allow.
class LzwGroupWriter {
public:
    explicit LzwGroupWriter(int width = 9) : width_(width) {}
    void Put(int code)
    {
        PutBits(static_cast<uint32_t>(code), width_);
        if (++count_ == 8) Flush();
    }
    void NewGroup(int width, bool fillOnes = false)
    {
        if (count_ > 0) {
            while (bits_ < width_ * 8) PutBits(fillOnes ? 1 : 0, 1);
            Flush();
        }
        width_ = width;
    }
    int Width() const { return width_; }
    std::vector<uint8_t> Finish()
    {
        std::vector<uint8_t> out = bytes_;
        out.insert(out.end(), group_.begin(), group_.end());
        return out;
    }

private:
    void PutBits(uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i, ++bits_) {
            if ((bits_ & 7) == 0) group_.push_back(0);
            group_.back() |= static_cast<uint8_t>(((v >> i) & 1) << (bits_ & 7));
        }
    }
    void Flush()
    {
        bytes_.insert(bytes_.end(), group_.begin(), group_.end());
        group_.clear();
        bits_ = 0;
        count_ = 0;
    }
    int width_;
    int bits_ = 0;
    int count_ = 0;
    std::vector<uint8_t> group_;
    std::vector<uint8_t> bytes_;
};

