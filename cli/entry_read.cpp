// One entry's bytes into a sink, through the library's streaming read: nothing is written to
// disk on the way.
#include "entry_read.h"

#include <cerrno>
#include <unistd.h>

#include "vldunarc.h"

HashSink::HashSink(uint64_t limit, bool hash) : ctx_(hash ? std::make_unique<Sha256Stream>() : nullptr), limit_(limit) {}

bool HashSink::Write(const void* bytes, size_t count)
{
    count_ += count;
    if (count_ > limit_)
        return false;
    if (ctx_)
        ctx_->Update(bytes, count);
    if (tee_ >= 0) {
        const char* p = static_cast<const char*>(bytes);
        for (size_t off = 0; off < count;) {
            ssize_t n = write(tee_, p + off, count - off);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                teeErrno_ = n < 0 ? errno : ENOSPC;
                return false;
            }
            off += static_cast<size_t>(n);
        }
    }
    return true;
}

std::string HashSink::Hex() { return ctx_ ? ctx_->Hex() : ""; }

namespace {

struct ReadState {
    EntrySink* sink;
    bool stopped;
};

int32_t VLD_CALL WriteToSink(const void* bytes, uint32_t count, uintptr_t user)
{
    auto* state = reinterpret_cast<ReadState*>(user);
    if (!state->sink->WantsBytes()) {
        state->sink->Counted(count);
        return 0;
    }
    if (!state->sink->Write(bytes, count)) {
        state->stopped = true;
        return 1;
    }
    return 0;
}

}  // namespace

int32_t EntryReadInto(const Archive& archive, uint16_t index, const char* password, EntrySink& sink)
{
    ReadState state{&sink, false};
    int32_t st = EntryRead(archive.Handle(), nullptr, index, password, WriteToSink, reinterpret_cast<uintptr_t>(&state));
    // A sink that stopped the read ends it as cancelled, whatever the library made of the stop.
    if (state.stopped && st == 0)
        st = ERR_CANCELLED;
    return st;
}

uint32_t EntryTrailing(const Archive& archive, uint16_t index)
{
    uint32_t trailing = 0;
    uint16_t length = 0;
    if (EntryGetInfo(archive.Handle(), nullptr, index, ENTINFO_TRAILING, &trailing, sizeof trailing, &length) != 0)
        return 0;
    return trailing;
}
