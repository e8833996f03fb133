// The decode run: the step driver with the archive file (decrypted when the entry is) as
// its source and a checksumming sink in front of the caller's.
#include <algorithm>

#include "base/archive_io.h"
#include "codecs/step_driver.h"
#include "decode/crc.h"
#include "decode/decode.h"
#include "host/memory.h"

namespace {

// Frees the run's two buffers on every return.
struct RunBuffers {
    uint8_t* in = nullptr;
    uint8_t* out = nullptr;
    ~RunBuffers()
    {
        MemBlockFree(in);
        MemBlockFree(out);
    }
};

struct ArchiveSource {
    HandleSlot* slot;
    FileRecord* file;
    DecodeStream* stream;
    int64_t total;      // the entry's data bytes at the start, at least 1
    int64_t bytesRead;
    int32_t readEnd;    // file position after the previous read
    bool firstRead;
};

// The archive file is shared by every handle on it, so each read but the first positions
// it again where the previous one ended.
int32_t ArchiveRead(void* context, uint8_t* to, uint16_t room, bool* last)
{
    auto& src = *static_cast<ArchiveSource*>(context);
    DecodeStream& s = *src.stream;
    const auto toRead = static_cast<uint16_t>(std::min<int32_t>(room, s.inputRemaining));
    if (!src.firstRead) {
        const int32_t pos = SeekTo(src.slot, src.file, src.readEnd, 0);
        if (pos != src.readEnd) return pos < 0 ? pos : ERR_FORMAT;
    }
    src.firstRead = false;
    const int32_t n = ReadSome(src.slot, src.file, to, toRead);
    if (n < 0) return n;
    src.readEnd = FileRecordTell(src.file);
    if (src.readEnd < 0) return src.readEnd;
    src.bytesRead += n;
    s.inputRemaining -= n;
    *last = s.inputRemaining == 0;
    if (s.password) ZipDecrypt(&s.keys, to, static_cast<uint16_t>(n));
    return n;
}

int32_t ArchiveProgress(void* context)
{
    auto& src = *static_cast<ArchiveSource*>(context);
    const HandleSlot* slot = src.slot;
    if (!slot->progressCallback) return 0;
    ProgressRecord rec;
    const int64_t p = slot->progressBase + (static_cast<int64_t>(slot->progressScale) * src.bytesRead) / src.total;
    rec.percent = static_cast<uint16_t>(p);
    rec.kind = static_cast<uint32_t>(src.stream->progressKind);
    rec.user = slot->progressUser;
    return slot->progressCallback(&rec) == 0 ? ERR_CANCELLED : 0;
}

struct CheckedSink {
    DecodeStream* stream;
    const DecodeSink* next;
};

int32_t CheckedWrite(void* context, const uint8_t* bytes, uint16_t count)
{
    auto& k = *static_cast<CheckedSink*>(context);
    DecodeStream& s = *k.stream;
    s.crc = s.crc32 ? Crc32Update(bytes, count, s.crc) : Crc16Update(bytes, count, static_cast<uint16_t>(s.crc));
    const int32_t w = k.next->write(k.next->context, bytes, count);
    if (w == count) s.outputWritten += static_cast<uint32_t>(w);
    return w;
}

int32_t StatusOf(const StepDriver& d)
{
    switch (d.end) {
    case StepEnd::Done: return 0;
    case StepEnd::Failed: return d.status;
    case StepEnd::Stalled:
    case StepEnd::Misreport: return ERR_STALLED;  // a codec that reports more than it had is broken
    case StepEnd::InputShort:                     // the archive ended before the entry's data did
    case StepEnd::SizeShort:
    case StepEnd::SizeOver:
    case StepEnd::Running: break;
    }
    return ERR_CRC;
}

}  // namespace

int32_t DecodeRun(HandleSlot* slot, FileRecord* archiveFile, const DecodeSink& sink, DecodeStream* s)
{
    if (s->outputLimit < 0) return ERR_CRC;  // a declared size beyond 2 GB can never be reached
    RunBuffers buf;
    buf.in = static_cast<uint8_t*>(MemBlockAlloc(STEP_INPUT_SIZE + STEP_SLACK));
    if (!buf.in) return ERR_MEMORY;
    buf.out = static_cast<uint8_t*>(MemBlockAlloc(STEP_INPUT_SIZE));
    if (!buf.out) return ERR_MEMORY;

    if (s->inputRemaining < 0) s->inputRemaining = 0;
    ArchiveSource source{slot, archiveFile, s, std::max<int32_t>(s->inputRemaining, 1), 0, 0, true};
    CheckedSink checked{s, &sink};
    s->crc = s->crc32 ? 0xFFFFFFFFu : 0;

    StepDriver d{};
    d.codec = s->codec;
    d.state = s->state;
    d.source = {ArchiveRead, ArchiveProgress, &source};
    d.sink = {CheckedWrite, &checked};
    d.input = buf.in;
    d.output = buf.out;
    d.room = STEP_INPUT_SIZE;
    d.outputLimit = static_cast<uint64_t>(s->outputLimit);
    d.exactSize = true;
    StepDriverRun(d);

    if (s->crc32) s->crc = ~s->crc;
    return StatusOf(d);
}
