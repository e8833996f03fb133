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

struct FeedSource {
    const std::vector<uint8_t>* input;
    size_t pos;
    size_t chunk;
};

int32_t FeedRead(void* context, uint8_t* to, uint16_t room, bool* last)
{
    auto& f = *static_cast<FeedSource*>(context);
    const size_t n = std::min({size_t{room}, f.chunk, f.input->size() - f.pos});
    if (n) std::memcpy(to, f.input->data() + f.pos, n);
    f.pos += n;
    *last = f.pos == f.input->size();
    return static_cast<int32_t>(n);
}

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
    std::vector<uint8_t> buffer(STEP_INPUT_SIZE + STEP_SLACK);
    FeedSource source{&input, 0, o.chunk == 0 ? 1 : o.chunk};

    StepDriver d{};
    d.codec = &codec;
    d.state = state;
    d.source = {FeedRead, nullptr, &source};
    d.sink = {FeedWrite, &r.out};
    d.input = buffer.data();
    d.output = outArea.End() - o.room;
    d.room = o.room;
    d.outputLimit = o.outputLimit;
    d.exactSize = o.exactSize;
    d.inputView = FeedView;
    d.viewContext = &inArea;
    StepDriverStart(d);
    while (!StepDriverCall(d)) {
        if (d.calls >= o.maxCalls) {
            r.hung = true;
            break;
        }
    }
    r.calls = d.calls;
    r.end = d.end;
    // As a cap, the limit ends the run cleanly once the codec has run past it.
    r.done = d.end == StepEnd::Done || (d.end == StepEnd::SizeOver && !o.exactSize);
    r.stalled = d.end == StepEnd::Stalled;
    r.misreport = d.end == StepEnd::Misreport;
    return r;
}

FeedResult FeedCodec(CodecStep step, void* state, const std::vector<uint8_t>& input,
                     const FeedOptions& o)
{
    const CodecType codec{0, nullptr, step, nullptr, o.dynLzw ? CallRule::WhileGroup : CallRule::UntilDone};
    return FeedCodec(codec, state, input, o);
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
