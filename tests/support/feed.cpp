// The feed harness: the library's step driver over guarded buffers.
#include "support/feed.h"

#include "support/driver_loop.h"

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

int32_t FeedWrite(void* context, const uint8_t* bytes, uint16_t count)
{
    auto& out = *static_cast<std::vector<uint8_t>*>(context);
    out.insert(out.end(), bytes, bytes + count);
    return count;
}

// Hands over the bytes so that the two slack bytes end at the guard page.
const uint8_t* FeedView(void* context, const uint8_t* bytes, uint16_t avail)
{
    auto& area = *static_cast<GuardedArea*>(context);
    uint8_t* in = area.End() - STEP_SLACK - avail;
    std::memmove(in, bytes, avail);
    in[avail] = 0xA5;
    in[avail + 1] = 0x5A;
    return in;
}

}  // namespace

FeedResult FeedCodec(const CodecType& codec, void* state, const std::vector<uint8_t>& input,
                     const FeedOptions& o)
{
    FeedResult r;
    GuardedArea inArea(STEP_INPUT_SIZE + STEP_SLACK);
    GuardedArea outArea(o.room);
    DriverShape shape;
    shape.chunk = o.chunk;
    shape.room = o.room;
    shape.outputLimit = o.outputLimit;
    shape.exactSize = o.exactSize;
    DriverStream stream(codec, state, input.data(), input.size(), shape, {FeedWrite, &r.out},
                        outArea.End() - o.room);
    stream.InputView(FeedView, &inArea);
    while (!stream.Call()) {
        if (stream.Driver().calls >= o.maxCalls) {
            r.hung = true;
            break;
        }
    }
    const StepDriver& d = stream.Driver();
    r.calls = d.calls;
    r.end = d.end;
    // As a cap, the limit ends the run cleanly once the codec has run past it.
    r.done = d.end == StepEnd::Done || (d.end == StepEnd::SizeOver && !o.exactSize);
    r.stalled = d.end == StepEnd::Stalled;
    r.misreport = d.end == StepEnd::Misreport;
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
