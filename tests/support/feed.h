// Runs a codec through the library's step driver, with a chosen read size and output room,
// so that tests reach every resume point; every call's input ends after its two slack
// bytes at an unreadable page, and so does the output area.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/step_driver.h"

struct FeedOptions {
    size_t chunk = 8192;            // most bytes one pass reads (the driver reads 8192)
    uint16_t room = 8192;           // output room per call (the driver gives 8192)
    size_t outputLimit = 64u << 20; // output is cut there; at most 16 more bytes may follow
    bool exactSize = false;         // outputLimit is the declared size the output must reach
    size_t maxCalls = 50'000'000;   // a codec still running after this many calls hangs
};

struct FeedResult {
    std::vector<uint8_t> out;
    bool done = false;       // the codec said done or its data ended, or (not exactSize) the
                             // output ran past the limit
    bool stalled = false;    // the driver's stall rule fired
    bool misreport = false;  // the codec reported more consumed or produced than it had
    bool hung = false;       // maxCalls reached
    StepEnd end = StepEnd::Running;
    size_t calls = 0;
};

FeedResult FeedCodec(const CodecType& codec, void* state, const std::vector<uint8_t>& input,
                     const FeedOptions& options = {});

// Chunk sizes that reach resume points with tiny inputs, and the driver's own.
const std::vector<size_t>& FeedChunkSizes();

std::vector<uint8_t> FromHex(const std::string& hex);

// Writes bits least-significant first (deflate, LHA-free formats) or most-significant first.
class BitWriter {
public:
    explicit BitWriter(bool msbFirst = false) : msbFirst_(msbFirst) {}
    void Put(uint32_t value, int bits);   // the low `bits` bits of value
    void PutCodeReversed(uint32_t code, int bits);  // a Huffman code, first bit = top bit
    void AlignToByte();
    std::vector<uint8_t> Finish();
    size_t BitCount() const { return bytes_.size() * 8 - (fill_ ? 8 - fill_ : 0); }

private:
    bool msbFirst_;
    std::vector<uint8_t> bytes_;
    int fill_ = 0;
};
