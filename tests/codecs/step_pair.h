// One codec stream driven one step call at a time under the decode driver's call rule
// (carry unconsumed bytes, call again after the last input, the stall rule, the output
// limit), so that a test can interleave the calls of two streams on one thread.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "codecs/codec.h"

class SteppedStream {
public:
    // init prepares the zero-filled block; release (may be empty) frees what init took.
    SteppedStream(uint32_t stateSize, const std::function<void(void*)>& init,
                  std::function<void(void*)> release, CodecStep step,
                  std::vector<uint8_t> input, size_t outputLimit, size_t chunk,
                  uint16_t room, bool groupRule)
        : state_(stateSize), release_(std::move(release)), step_(step),
          input_(std::move(input)), remainingOut_(outputLimit), chunk_(chunk), room_(room),
          groupRule_(groupRule), buffer_(kBuf + 2), outArea_(room)
    {
        init(state_.data());
    }
    ~SteppedStream()
    {
        if (release_) release_(state_.data());
    }
    SteppedStream(const SteppedStream&) = delete;
    SteppedStream& operator=(const SteppedStream&) = delete;

    bool Finished() const { return finished_; }
    bool Done() const { return done_; }
    bool Failed() const { return failed_; }
    const std::vector<uint8_t>& Out() const { return out_; }

    // Makes one step call (reading the next chunk first when the rule says so).
    void Step()
    {
        if (finished_) return;
        if (needRead_) {
            if (avail_ > 0) std::memmove(buffer_.data(), buffer_.data() + at_, avail_);
            at_ = 0;
            const size_t toRead = std::min({kBuf - avail_, chunk_, input_.size() - pos_});
            if (toRead) std::memcpy(buffer_.data() + avail_, input_.data() + pos_, toRead);
            pos_ += toRead;
            avail_ += toRead;
            lastInput_ = pos_ == input_.size();
            needRead_ = false;
        }
        // A copy of the input with its two slack bytes, so that a step reads nothing stale.
        std::vector<uint8_t> in(buffer_.begin() + static_cast<std::ptrdiff_t>(at_),
                                buffer_.begin() + static_cast<std::ptrdiff_t>(at_ + avail_));
        in.push_back(0xA5);
        in.push_back(0x5A);
        uint16_t inCount = static_cast<uint16_t>(avail_);
        uint16_t outCount = room_;
        done_ = step_(in.data(), &inCount, outArea_.data(), &outCount, state_.data(),
                      lastInput_ ? 1 : 0) != 0;
        if (inCount > avail_ || outCount > room_ ||
            (!done_ && inCount == 0 && outCount == 0 && (lastInput_ || avail_ == kBuf))) {
            failed_ = finished_ = true;
            return;
        }
        if (outCount > remainingOut_) {
            outCount = static_cast<uint16_t>(remainingOut_);
            done_ = true;
        }
        remainingOut_ -= outCount;
        avail_ -= inCount;
        at_ += inCount;
        out_.insert(out_.end(), outArea_.begin(), outArea_.begin() + outCount);
        const bool again = groupRule_ ? (avail_ > 0 && outCount > 0 && !done_)
                                      : (lastInput_ && !done_);
        if (again) return;
        needRead_ = true;
        if (done_ || (pos_ == input_.size() && outCount == 0)) finished_ = true;
    }

private:
    static constexpr size_t kBuf = 8192;
    std::vector<uint8_t> state_;
    std::function<void(void*)> release_;
    CodecStep step_;
    std::vector<uint8_t> input_;
    size_t remainingOut_;
    size_t chunk_;
    uint16_t room_;
    bool groupRule_;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> outArea_;
    std::vector<uint8_t> out_;
    size_t pos_ = 0, avail_ = 0, at_ = 0;
    bool lastInput_ = false, needRead_ = true, done_ = false, finished_ = false, failed_ = false;
};

// Alternates single step calls of two streams until both are finished.
inline void RunInterleaved(SteppedStream& a, SteppedStream& b)
{
    while (!a.Finished() || !b.Finished()) {
        a.Step();
        b.Step();
    }
}
