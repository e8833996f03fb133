// The decode driver: reads an entry's data in chunks of at most 8192 bytes, decrypts them,
// calls the codec until it is done, checksums and writes every output block.
#include <algorithm>
#include <cstring>

#include "base/archive_io.h"
#include "decode/crc.h"
#include "decode/decode.h"
#include "host/memory.h"

namespace {

constexpr uint16_t CHUNK = 8192;
constexpr uint16_t SLACK = 2;  // a codec may read two bytes past its input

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

uint16_t ProgressPercent(const HandleSlot* slot, int64_t bytesRead, int64_t total)
{
    const int64_t p = slot->progressBase + (static_cast<int64_t>(slot->progressScale) * bytesRead) / total;
    return static_cast<uint16_t>(p);
}

}  // namespace

int32_t DecodeRun(HandleSlot* slot, FileRecord* archiveFile, FileRecord* outputFile, DecodeStream* s)
{
    RunBuffers buf;
    buf.in = static_cast<uint8_t*>(MemBlockAlloc(CHUNK + SLACK));
    if (!buf.in) return ERR_MEMORY;
    buf.out = static_cast<uint8_t*>(MemBlockAlloc(CHUNK));
    if (!buf.out) return ERR_MEMORY;

    int32_t remainingOut = s->outputLimit < 0 ? 0 : s->outputLimit;
    if (s->inputRemaining < 0) s->inputRemaining = 0;
    const int64_t total = std::max<int32_t>(s->inputRemaining, 1);
    int64_t bytesRead = 0;
    uint16_t carry = 0;
    int32_t status = 0;
    bool done = false;
    bool firstPass = true;
    int32_t readEnd = 0;
    s->crc = s->crc32 ? 0xFFFFFFFFu : 0;

    for (;;) {
        const auto toRead = static_cast<uint16_t>(std::min<int32_t>(CHUNK - carry, s->inputRemaining));
        if (!firstPass) {
            const int32_t pos = SeekTo(slot, archiveFile, readEnd, 0);
            if (pos != readEnd) {
                status = pos < 0 ? pos : ERR_FORMAT;
                break;
            }
        }
        firstPass = false;
        const int32_t n = ReadSome(slot, archiveFile, buf.in + carry, toRead);
        if (n < 0) {
            status = n;
            break;
        }
        readEnd = FileRecordTell(archiveFile);
        if (readEnd < 0) {
            status = readEnd;
            break;
        }
        if (n == 0 && toRead > 0) {
            status = ERR_CRC;  // the archive ended before the entry's data did
            break;
        }
        bytesRead += n;
        s->inputRemaining -= n;
        const bool lastInput = s->inputRemaining == 0;
        if (s->password) ZipDecrypt(&s->keys, buf.in + carry, static_cast<uint16_t>(n));
        uint16_t avail = static_cast<uint16_t>(carry + n);
        carry = 0;
        const uint8_t* at = buf.in;
        uint16_t outCount = 0;

        for (;;) {
            uint16_t inCount = avail;
            outCount = CHUNK;
            done = s->step(at, &inCount, buf.out, &outCount, s->state, lastInput ? 1 : 0) != 0;
            if (inCount > avail || outCount > CHUNK) {
                status = ERR_STALLED;  // a codec that reports more than it was given is broken
                done = true;
                break;
            }
            // A full buffer the codec cannot use, or a last input it does not finish, is a
            // stall; a codec that says done is finished, not stalled.
            if (!done && inCount == 0 && outCount == 0 && (lastInput || avail == CHUNK)) {
                status = ERR_STALLED;
                done = true;
                break;
            }
            if (outCount > remainingOut) {
                outCount = static_cast<uint16_t>(remainingOut);
                done = true;
            }
            remainingOut -= outCount;
            avail = static_cast<uint16_t>(avail - inCount);
            at += inCount;
            if (outCount > 0) {
                s->crc = s->crc32 ? Crc32Update(buf.out, outCount, s->crc)
                                  : Crc16Update(buf.out, outCount, static_cast<uint16_t>(s->crc));
                const int32_t w = s->writer(outputFile, buf.out, outCount, slot->ioContext1, slot->ioContext2);
                if (w == outCount) {
                    s->outputWritten += static_cast<uint32_t>(w);
                } else {
                    status = w < 0 ? w : -1;  // a short write is a failure, never a success
                    done = true;
                }
            }
            const bool again = s->usesGroupRule ? (avail > 0 && outCount > 0 && !done) : (lastInput && !done);
            if (!again) break;
        }
        if (status != 0 || done) break;
        if (avail > 0) {
            std::memmove(buf.in, at, avail);
            carry = avail;
        }
        if (!lastInput && slot->progressCallback) {
            ProgressRecord rec;
            rec.percent = ProgressPercent(slot, bytesRead, total);
            rec.kind = static_cast<uint32_t>(s->progressKind);
            rec.user = slot->progressUser;
            if (slot->progressCallback(&rec) == 0) {
                status = ERR_CANCELLED;
                break;
            }
        }
        if (!(s->inputRemaining > 0 || outCount > 0)) break;
    }
    if (s->crc32) s->crc = ~s->crc;
    return status;
}
