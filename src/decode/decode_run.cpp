// The decode run: the step driver with the entry's stored bytes (decrypted when they are
// encrypted) as its source and a checksumming sink in front of the caller's.
#include <algorithm>
#include <cstring>

#include "check/crc.h"
#include "codecs/step_driver.h"
#include "codecs/stored_packed.h"
#include "decode/decode.h"
#include "decode/method_table.h"
#include "decode/zip_crypt.h"
#include "host/memory.h"
#include "vldunarc.h"

namespace {

constexpr uint16_t CRYPT_HEADER_SIZE = 12;

// Frees the run's buffers and the codec's state on every return, and wipes the keys.
struct RunResources {
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    void* state = nullptr;
    const CodecType* codec = nullptr;
    bool initialised = false;
    ZipKeys keys{};
    ~RunResources()
    {
        MemBlockFree(in);
        MemBlockFree(out);
        if (state && initialised && codec->release) codec->release(state);
        MemBlockFree(state);
        std::memset(&keys, 0, sizeof keys);
    }
};

// The stored bytes still to come, decrypted as they are read.
struct StoredBytes {
    const DecodeSource* source;
    ZipKeys* keys;  // null for data that is not encrypted
    uint32_t remaining;
    uint32_t taken;
    uint32_t hidden;        // bytes at the end kept from the codec (a stored entry's padding)
    bool checkStored;       // the CCITT CRC of the stored bytes is the check value
    uint16_t storedCrc;
};

int32_t StoredRead(void* context, uint8_t* to, uint16_t room, bool* last)
{
    auto& b = *static_cast<StoredBytes*>(context);
    const uint32_t forCodec = b.remaining - b.hidden;
    const auto want = static_cast<uint16_t>(std::min<uint32_t>(room, forCodec));
    int32_t n = 0;
    if (want > 0) {
        n = b.source->read(b.source->context, to, want);
        if (n < 0) return n;
        if (n > want) return -1;  // a source that reports more than it was asked for is broken
    }
    b.remaining -= static_cast<uint32_t>(n);
    b.taken += static_cast<uint32_t>(n);
    *last = b.remaining == b.hidden;
    if (b.keys) ZipDecrypt(b.keys, to, static_cast<uint16_t>(n));
    if (b.checkStored) b.storedCrc = CrcCcittUpdate(to, static_cast<uint16_t>(n), b.storedCrc);
    return n;
}

// Takes the stored bytes the codec left (after its end code, or padding) into the CRC of
// the stored bytes. ERR_FORMAT when they end early.
int32_t StoredDrain(StoredBytes& b, uint8_t* scratch, uint16_t size)
{
    while (b.remaining > 0) {
        const auto want = static_cast<uint16_t>(std::min<uint32_t>(size, b.remaining));
        const int32_t n = b.source->read(b.source->context, scratch, want);
        if (n < 0) return n;
        if (n == 0 || n > want) return ERR_FORMAT;
        b.storedCrc = CrcCcittUpdate(scratch, static_cast<uint16_t>(n), b.storedCrc);
        b.remaining -= static_cast<uint32_t>(n);
        b.taken += static_cast<uint32_t>(n);
    }
    return 0;
}

int32_t StoredProgress(void* context)
{
    const auto& b = *static_cast<StoredBytes*>(context);
    return b.source->progress ? b.source->progress(b.source->context, b.taken) : 0;
}

// Exactly `count` leading stored bytes, before the codec sees any (encryption header,
// code-width byte); ERR_FORMAT when the data is shorter.
int32_t StoredTake(StoredBytes& b, uint8_t* to, uint16_t count)
{
    if (b.remaining < count) return ERR_FORMAT;
    for (uint16_t got = 0; got < count;) {
        const int32_t n = b.source->read(b.source->context, to + got, static_cast<uint16_t>(count - got));
        if (n < 0) return n;
        if (n == 0 || n > count - got) return ERR_FORMAT;
        got = static_cast<uint16_t>(got + n);
    }
    b.remaining -= count;
    b.taken += count;
    return 0;
}

// Checks the declared bytes and passes on what the caller asked for.
struct CheckedSink {
    const DecodeSink* next;
    DecodeCheck kind;
    bool crc32;
    uint32_t crc;
    uint64_t declared;  // bytes to check
    uint64_t seen;
};

int32_t CheckedWrite(void* context, const uint8_t* bytes, uint16_t count)
{
    auto& k = *static_cast<CheckedSink*>(context);
    const auto checked = static_cast<uint16_t>(std::min<uint64_t>(count, k.declared - std::min(k.seen, k.declared)));
    if (checked > 0) {
        switch (k.kind) {
        case DecodeCheck::Crc:
            k.crc = k.crc32 ? Crc32Update(bytes, checked, k.crc) : Crc16Update(bytes, checked, static_cast<uint16_t>(k.crc));
            break;
        case DecodeCheck::Sum16: k.crc = Sum16Update(bytes, checked, static_cast<uint16_t>(k.crc)); break;
        case DecodeCheck::CcittOfStored: break;  // taken as the stored bytes are read
        }
    }
    k.seen += count;
    return k.next->write(k.next->context, bytes, count);
}

}  // namespace

int32_t DecodeData(const DecodeJob& job, const DecodeSource& source, const DecodeSink& sink, DecodeOutcome* outcome)
{
    *outcome = {};
    MethodInfo method;
    if (!MethodLookup(job.method, &method)) return ERR_METHOD;
    return DecodeWith(method, job, source, sink, outcome);
}

int32_t DecodeWith(const MethodInfo& method, const DecodeJob& job, const DecodeSource& source, const DecodeSink& sink,
                   DecodeOutcome* outcome)
{
    *outcome = {};
    RunResources run;
    StoredBytes stored{&source, nullptr, job.storedSize, 0, 0, method.check == DecodeCheck::CcittOfStored, 0};
    // A stored entry whose last stored bytes are padding (an LBR member's short sector)
    // copies only its declared bytes; the padding still counts in the stored bytes' CRC.
    if (stored.checkStored && method.codec == &kStoredCodec && job.storedSize > job.declaredSize && !job.password)
        stored.hidden = job.storedSize - job.declaredSize;
    if (job.password) {
        uint8_t header[CRYPT_HEADER_SIZE];
        if (const int32_t st = StoredTake(stored, header, CRYPT_HEADER_SIZE); st != 0) return st;
        const int32_t st = ZipDecryptHeader(&run.keys, job.password, header, job.cryptCheck);
        std::memset(header, 0, sizeof header);
        if (st != 0) return st;
        stored.keys = &run.keys;
    }
    if (method.codeWidthByte) {
        uint8_t width;
        if (const int32_t st = StoredTake(stored, &width, 1); st != 0) return st;
        if (stored.keys) ZipDecrypt(stored.keys, &width, 1);
        if (width != 12) return ERR_FORMAT;
    }

    const CodecType& c = *method.codec;
    run.codec = &c;
    if (c.stateSize > 0) {
        run.state = MemBlockAlloc(c.stateSize);
        if (!run.state) return ERR_MEMORY;
    }
    if (c.init && c.init(run.state, job.method.variant) != 0) return ERR_MEMORY;  // init leaves nothing else allocated
    run.initialised = true;
    run.in = static_cast<uint8_t*>(MemBlockAlloc(STEP_INPUT_SIZE + STEP_SLACK));
    run.out = static_cast<uint8_t*>(MemBlockAlloc(STEP_INPUT_SIZE));
    if (!run.in || !run.out) return ERR_MEMORY;

    const bool crc32 = method.check == DecodeCheck::Crc && method.crc32;
    CheckedSink checked{&sink, method.check, crc32, crc32 ? 0xFFFFFFFFu : 0, job.declaredSize, 0};
    StepDriver d{};
    d.codec = &c;
    d.state = run.state;
    d.source = {StoredRead, StoredProgress, &stored};
    d.sink = {CheckedWrite, &checked};
    d.input = run.in;
    d.output = run.out;
    d.room = STEP_INPUT_SIZE;
    d.outputLimit = job.declaredSize;
    d.exactSize = !job.sizeUnknown;
    d.writeSurplus = job.writeSurplus;
    StepDriverRun(d);

    outcome->check = crc32 ? ~checked.crc : checked.crc;
    outcome->produced = d.produced;
    if (stored.checkStored && (d.end == StepEnd::Done || d.end == StepEnd::SizeShort || d.end == StepEnd::SizeOver)) {
        if (const int32_t st = StoredDrain(stored, run.in, STEP_INPUT_SIZE); st != 0) {
            if (st != ERR_FORMAT) return st;
            outcome->end = DecodeEnd::InputShort;
            return 0;
        }
        outcome->check = stored.storedCrc;
    }
    switch (d.end) {
    case StepEnd::Done: outcome->end = DecodeEnd::Done; return 0;
    case StepEnd::SizeShort: outcome->end = DecodeEnd::Short; return 0;
    case StepEnd::SizeOver: outcome->end = DecodeEnd::Over; return 0;
    case StepEnd::InputShort: outcome->end = DecodeEnd::InputShort; return 0;
    case StepEnd::Failed: return d.status;
    case StepEnd::Stalled:
    case StepEnd::Misreport:  // a codec that reports more than it had is broken
    case StepEnd::Running: break;
    }
    return ERR_STALLED;
}
