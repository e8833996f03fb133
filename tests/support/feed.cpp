// The feed harness: the decode driver's call rule over guarded buffers.
#include "support/feed.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// A region whose last usable byte is followed by a page that cannot be touched.
class GuardedArea {
public:
    explicit GuardedArea(size_t usable)
    {
#ifdef _WIN32
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        page_ = si.dwPageSize;
#else
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
        dataPages_ = (usable + page_ - 1) / page_ + 1;
        total_ = (dataPages_ + 1) * page_;
#ifdef _WIN32
        void* p = VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (!p) throw std::runtime_error("VirtualAlloc");
        base_ = static_cast<uint8_t*>(p);
        DWORD old;
        VirtualProtect(base_ + dataPages_ * page_, page_, PAGE_NOACCESS, &old);
#else
        void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap");
        base_ = static_cast<uint8_t*>(p);
        mprotect(base_ + dataPages_ * page_, page_, PROT_NONE);
#endif
    }
#ifdef _WIN32
    ~GuardedArea() { VirtualFree(base_, 0, MEM_RELEASE); }
#else
    ~GuardedArea() { munmap(base_, total_); }
#endif
    GuardedArea(const GuardedArea&) = delete;
    GuardedArea& operator=(const GuardedArea&) = delete;
    uint8_t* End() const { return base_ + dataPages_ * page_; }

private:
    size_t page_, dataPages_, total_;
    uint8_t* base_;
};

}  // namespace

FeedResult FeedCodec(CodecStep step, void* state, const std::vector<uint8_t>& input,
                     const FeedOptions& o)
{
    constexpr size_t kBuf = 8192;
    FeedResult r;
    GuardedArea inArea(kBuf + 2);
    GuardedArea outArea(o.room);
    std::vector<uint8_t> buffer(kBuf);  // the driver's input buffer; carried bytes at its front
    size_t pos = 0;                     // next input byte to read
    size_t carry = 0;
    size_t remainingOut = o.outputLimit;
    bool done = false;
    uint16_t outCount = 0;
    do {
        size_t toRead = std::min({kBuf - carry, o.chunk, input.size() - pos});
        if (toRead) std::memcpy(buffer.data() + carry, input.data() + pos, toRead);
        pos += toRead;
        const bool lastInput = pos == input.size();
        size_t avail = carry + toRead;
        size_t at = 0;
        carry = 0;
        for (;;) {
            if (++r.calls > o.maxCalls) {
                r.hung = true;
                return r;
            }
            // Hand over the bytes so that the two slack bytes end at the guard page.
            uint8_t* in = inArea.End() - 2 - avail;
            std::memcpy(in, buffer.data() + at, avail);
            in[avail] = 0xA5;
            in[avail + 1] = 0x5A;
            uint8_t* out = outArea.End() - o.room;
            uint16_t inCount = static_cast<uint16_t>(avail);
            outCount = o.room;
            done = step(in, &inCount, out, &outCount, state, lastInput ? 1 : 0) != 0;
            if (inCount > avail || outCount > o.room) {
                r.misreport = true;
                return r;
            }
            if (!done && inCount == 0 && outCount == 0 && (lastInput || avail == kBuf)) {
                r.stalled = true;
                return r;
            }
            if (outCount > remainingOut) {
                outCount = static_cast<uint16_t>(remainingOut);
                done = true;
            }
            remainingOut -= outCount;
            avail -= inCount;
            at += inCount;
            r.out.insert(r.out.end(), out, out + outCount);
            const bool again = o.dynLzw ? (avail > 0 && outCount > 0 && !done)
                                        : (lastInput && !done);
            if (!again) break;
        }
        if (avail > 0 && !done) {
            std::memmove(buffer.data(), buffer.data() + at, avail);
            carry = avail;
        }
    } while (!done && (pos < input.size() || outCount > 0));
    r.done = done;
    return r;
}

const std::vector<size_t>& FeedChunkSizes()
{
    static const std::vector<size_t> sizes = {1, 2, 3, 5, 7, 13, 64, 1000, 8192};
    return sizes;
}

std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> v;
    int hi = -1;
    for (char ch : hex) {
        int d;
        if (ch >= '0' && ch <= '9') d = ch - '0';
        else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        else continue;
        if (hi < 0) {
            hi = d;
        } else {
            v.push_back(static_cast<uint8_t>(hi * 16 + d));
            hi = -1;
        }
    }
    return v;
}

void BitWriter::Put(uint32_t value, int bits)
{
    for (int i = 0; i < bits; ++i) {
        const int bit = msbFirst_ ? (value >> (bits - 1 - i)) & 1 : (value >> i) & 1;
        if (fill_ == 0) bytes_.push_back(0);
        if (msbFirst_) bytes_.back() |= static_cast<uint8_t>(bit << (7 - fill_));
        else bytes_.back() |= static_cast<uint8_t>(bit << fill_);
        fill_ = (fill_ + 1) & 7;
    }
}

void BitWriter::PutCodeReversed(uint32_t code, int bits)
{
    for (int i = bits - 1; i >= 0; --i) {
        Put((code >> i) & 1, 1);
    }
}

void BitWriter::AlignToByte() { fill_ = 0; }

std::vector<uint8_t> BitWriter::Finish()
{
    fill_ = 0;
    return bytes_;
}
